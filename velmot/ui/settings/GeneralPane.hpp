#pragma once

#include "velmot/ui/model/GeneralPaneModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;

class QLabel;
class QPushButton;
class QRadioButton;

namespace velmot::ui {

class FailureLine;
class UninstallSheet;

// The General pane's widgets over its model: six sections, then the failure line; the
// uninstaller's sheet is a window-modal dialog over the settings window while the model has one.
class GeneralPane : public QWidget {
public:
    GeneralPane(GeneralPaneModel& model, ViewEnvironment& environment, QWidget* parent = nullptr);
    ~GeneralPane() override;

    QCheckBox* loginSwitch() const { return login_; }
    QLabel* startupNote() const { return startupNote_; }
    const std::vector<QRadioButton*>& themeRows() const { return themes_; }
    const std::vector<QRadioButton*>& appearanceRows() const { return appearances_; }
    QRadioButton* closesRow() const { return closes_; }
    QRadioButton* quitsRow() const { return quits_; }
    QLabel* settingsPath() const { return path_; }
    QPushButton* showInFinder() const { return reveal_; }
    QPushButton* uninstallButton() const { return uninstall_; }
    FailureLine* failureLine() const { return failure_; }
    QDialog* sheetDialog() const { return dialog_; }
    UninstallSheet* sheet() const { return sheet_; }

private:
    void refresh();
    void presentSheet();

    GeneralPaneModel& model_;
    ViewEnvironment& environment_;
    QCheckBox* login_;
    QLabel* startupNote_;
    std::vector<QRadioButton*> themes_;
    QButtonGroup* themeGroup_;
    std::vector<QRadioButton*> appearances_;
    QButtonGroup* appearanceGroup_;
    QRadioButton* closes_;
    QRadioButton* quits_;
    QLabel* path_;
    QPushButton* reveal_;
    QPushButton* uninstall_;
    FailureLine* failure_;
    QPointer<QDialog> dialog_;
    UninstallSheet* sheet_ = nullptr;
    platform::Subscription changes_;
};

// The builder of the General pane's content. A failed theme save is carried into the pane built
// after the theme change, so it stays on screen.
PaneBuilder generalPaneBuilder(GeneralPaneModel::Facilities facilities);

} // namespace velmot::ui
