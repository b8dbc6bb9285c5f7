#pragma once

#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/settings/PaneHost.hpp"
#include "velmot/ui/view/IdentityView.hpp"

#include <QWidget>

#include <utility>

class QScrollArea;

namespace velmot::ui {

// The standard host of one tab: its pane's content on Studio's surface, 24 points in, in a page
// that scrolls; 600 points wide and as tall as the content (see paneHeight), which is what it
// asks the window for. The content is built again, with fresh state, whenever the navigation's
// `opened` or theme generation changes.
class HubView : public QWidget {
public:
    HubView(HubPane pane, MenuBarController* menuBar, HubNavigation& navigation, ViewEnvironment& environment,
        PaneBuilder builder, QWidget* parent = nullptr);
    ~HubView() override;

    HubPane pane() const { return pane_; }
    // The padded content's height as last measured; 0 before the first measure.
    double contentHeight() const { return contentHeight_; }
    double pageHeight() const { return paneHeight(contentHeight_, navigation_.screen()); }
    PaneContent* content() const { return keyed_.content(); }
    QWidget* contentWidget() const;
    QScrollArea* scrollArea() const { return scroll_; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Identity = std::pair<int, int>; // theme generation, opened

    void measure();
    // Watches the pane's pickers, steppers and sliders for the wheel (see eventFilter).
    void guardWheels();

    HubPane pane_;
    HubNavigation& navigation_;
    KeyedContent<Identity, PaneContent> keyed_;
    QScrollArea* scroll_;
    QWidget* page_;
    double contentHeight_ = 0;
    std::optional<double> screen_;
    platform::Subscription changes_;
};

} // namespace velmot::ui
