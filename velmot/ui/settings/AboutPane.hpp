#pragma once

#include "velmot/ui/model/AboutPaneModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velmot::ui {

class HubSection;

// The About pane's widgets over its model: the header, the "Updates" section (disabled as a
// whole without an update controller), the acknowledgements and the privacy paragraph.
class AboutPane : public QWidget {
public:
    AboutPane(AboutPaneModel& model, ViewEnvironment& environment, QWidget* parent = nullptr);

    QLabel* versionLine() const { return version_; }
    HubSection* updates() const { return updates_; }
    QCheckBox* checksSwitch() const { return checks_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* acknowledgementsButton() const { return acknowledgements_; }
    QLabel* privacy() const { return privacy_; }

private:
    void refresh();

    AboutPaneModel& model_;
    QLabel* version_;
    HubSection* updates_;
    QCheckBox* checks_;
    QCheckBox* installs_;
    QPushButton* check_;
    QPushButton* acknowledgements_;
    QLabel* privacy_;
    platform::Subscription changes_;
};

PaneBuilder aboutPaneBuilder(AboutPaneModel::Facilities facilities);

} // namespace velmot::ui
