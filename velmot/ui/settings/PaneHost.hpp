#pragma once

#include "velmot/ui/model/HubPane.hpp"
#include "velmot/ui/model/ViewModel.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace velmot {
class MenuBarController;
}

// How panes plug into the settings window. Two levels:
//
// - The window takes one QWidget per pane (`PaneFactory`). The widget's sizeHint() is the content
//   size it asks the window for; when that changes it calls updateGeometry() and the window fits
//   itself again. Tests and the self-check hand the window sized placeholders this way.
// - Without a factory every tab is the standard host (HubView): it scrolls, sizes, tints and
//   rebuilds its pane, whose content comes from a `PaneBuilder`. A pane without a builder shows an
//   empty placeholder.
namespace velmot::ui {

class HubNavigation;
class ViewEnvironment;

// What the host hands every pane it builds. The menu bar is the one set before the window was
// made (none in tests and previews).
struct PaneContext {
    HubPane pane;
    HubNavigation& navigation;
    MenuBarController* menuBar;
    ViewEnvironment& environment;
};

// A pane's content for one value of the navigation's `opened` (and of its theme generation): a
// model with fresh state, built by the host when that value changes and dropped with it, and the
// widget that presents it. The host drops the widget before the content, and tells the content
// when it comes on screen and leaves it (a tab chosen, the window open or closed).
class PaneContent : public ViewModel {
public:
    // Called once, right after the content was built; the host owns the widget.
    virtual QWidget* makeWidget() = 0;
};

// Builds a pane's content from what the host hands it; set by the wiring for each pane it has.
using PaneBuilder = std::function<std::unique_ptr<PaneContent>(const PaneContext&)>;
using PaneBuilders = std::map<HubPane, PaneBuilder>;

// The widget of each tab, instead of the standard host. The window owns what it returns.
using PaneFactory = std::function<QWidget*(HubPane)>;

// A plain widget as tall as the self-check's placeholder for `pane` (300 + 40 points per tab
// before it) and 600 wide, asking for exactly that size.
QWidget* sizedPlaceholder(HubPane pane);

} // namespace velmot::ui
