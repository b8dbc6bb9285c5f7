#pragma once

#include "velmot/platform/Application.hpp"
#include "velmot/platform/Geometry.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/Screens.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/settings/PaneHost.hpp"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QStackedWidget;
class QToolButton;

namespace velmot::platform {
struct Platform;
}

namespace velmot::ui {

class HubWindowController;
class ViewEnvironment;

// The settings window's toolbar of pane tabs over the stacked panes. A tab chosen (by a click or
// by setting the selected index) titles the window after its pane, tells `onSelect`, then fits
// the window to the pane.
class SettingsTabs : public QWidget {
public:
    struct Item {
        std::string identifier;
        std::string label;
        bool hasImage = false;
    };

    explicit SettingsTabs(QWidget* parent = nullptr);

    std::function<void(HubPane)> onSelect = [](HubPane) { };

    void addTab(HubPane pane, QWidget* content);
    std::vector<Item> items() const;
    int count() const;
    int selectedIndex() const { return selected_; }
    // As a click on the tab at `index` does; nothing outside the tabs or for the tab shown.
    void setSelectedIndex(int index);
    void select(HubPane pane);
    QWidget* selectedPane() const;
    QToolButton* tabButton(int index) const;
    // The keyboard, when it is in the toolbar or nowhere yet in the window, goes to the chosen tab:
    // no ring marks a tab beside the chosen one that no key took it to.
    void keepKeyboardOnChosen();

    // Set by the window controller; `fit` does nothing until it is.
    std::function<void()> fit = [] { };

private:
    void didSelect(int index);

    QHBoxLayout* bar_;
    QStackedWidget* stack_;
    std::vector<QToolButton*> buttons_;
    std::vector<HubPane> panes_;
    int selected_ = -1;

    friend class HubWindowController;
};

// The one settings window: made on first use and kept for the life of the process; it opens on a
// pane or the one seen last, keeps its height fitted to the pane and on screen, draws in the
// chosen appearance, carries the small main menu and ⌘Q, and hands the app back to the menu bar
// when it closes and no other Velmot window is open. Its frame, title, tabs and selection are
// kept here in the screens' bottom-left space, so they read the same with or without a display.
// Main sequence only.
class HubWindowController {
public:
    static constexpr std::string_view kFrameName = "velmot.settings";

    struct Facilities {
        platform::Platform& platform;
        ViewEnvironment& environment;
        // The content of each standard pane; a pane without one shows an empty page.
        PaneBuilders builders;
    };

    // `frameName`: where the frame is kept in the user defaults (none: centred, not kept).
    // `panes`: the widget of each tab (none: the standard host).
    HubWindowController(Facilities facilities, PaneStore& defaults, std::optional<std::string> frameName,
        HubNavigation& navigation, PaneFactory panes = {});
    ~HubWindowController();
    HubWindowController(const HubWindowController&) = delete;
    HubWindowController& operator=(const HubWindowController&) = delete;

    // Set before each open: the menu bar (its key-recording cancel), and what quitting does.
    MenuBarController* menuBar = nullptr;
    std::function<void()> onQuit;

    // Makes the window if needed and shows `pane` in it (none: the pane kept last, else General);
    // does not bring it forward.
    QWidget& prepare(std::optional<HubPane> pane);
    // The opening the menu bar does: prepare, the regular policy, the main menu, the app in front,
    // the window key and in front.
    void open(std::optional<HubPane> pane, MenuBarController* menuBar);
    // Installs the main menu when the app has none; the welcome window calls it too.
    void installMainMenu();

    // The main menu's ⌘Q item and its action; `menuNeedsUpdate` retitles it as the menu opens.
    const std::shared_ptr<platform::MenuItem>& commandQItem() const { return commandQItem_; }
    void menuNeedsUpdate();
    void commandQ();
    // The window moved to another screen.
    void windowDidChangeScreen();

    // Reads.
    QWidget* window() const { return window_.get(); }
    SettingsTabs* tabs() const { return tabs_; }
    HubNavigation& navigation() { return navigation_; }
    std::string title() const;
    const platform::Rect& frame() const { return frame_; }
    platform::Size paneSize() const { return paneSize_; }
    bool lastFitAnimated() const { return lastFitAnimated_; }
    const platform::WindowFacts& facts() const { return facts_; }
    std::optional<HubPane> selectedPane() const;

private:
    class Window;

    void makeWindow();
    void selected(HubPane pane);
    void fit();
    void setFrame(const platform::Rect& frame);
    std::optional<platform::Screen> windowScreen() const;
    void recordScreen();
    void applyAppearance();
    void willClose();
    void saveFrame();
    // The window manager placed, framed or moved the window (or the person moved it).
    void placed();
    // The window manager draws `decoration` around the content: the frame grows by it.
    void decorate(const QMargins& decoration);

    Facilities facilities_;
    PaneStore& defaults_;
    std::optional<std::string> frameName_;
    HubNavigation& navigation_;
    PaneFactory panes_;
    std::shared_ptr<platform::MenuItem> commandQItem_;
    std::unique_ptr<QWidget> window_;
    SettingsTabs* tabs_ = nullptr;
    // The window's frame as a person sees it, the window manager's title bar and borders included.
    platform::Rect frame_;
    QMargins decoration_;
    bool frameAsked_ = false;
    platform::Size paneSize_;
    bool lastFitAnimated_ = false;
    platform::WindowFacts facts_;
    std::vector<platform::Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmot::ui
