#pragma once

#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmot {
class MenuBarController;
}

namespace velmot::ui {

class OnboardingWindow;

// Owns the welcome window: opens it with the flow as its content, makes the agent a regular app
// while it is open, and on close records whether the flow was finished. One per run, made by the
// wiring. Main sequence only.
class OnboardingWindowController {
public:
    using Step = OnboardingView::Step;

    struct Facilities {
        platform::Platform& platform;
        ViewEnvironment& environment;
        // Whether the app runs from a disk image or a translocated copy.
        std::function<bool()> isTemporary = [] { return false; };
        // Installs the settings window's small main menu; nothing until one is handed in.
        std::function<void()> installMainMenu = {};
    };

    explicit OnboardingWindowController(Facilities facilities);
    ~OnboardingWindowController();
    OnboardingWindowController(const OnboardingWindowController&) = delete;
    OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

    // Opens a fresh window and closes any earlier one first, with that window's own close
    // handling and callback. `preview` names a step to snapshot; nothing is normal use.
    void show(std::weak_ptr<MenuBarController> menuBar, std::function<bool()> startHotkey, std::optional<Step> preview,
        std::function<void()> onClose);

    // The window while it is open; null otherwise.
    QWidget* window() const;
    bool visible() const;
    // The flow shown in the open window.
    OnboardingView* view() const;
    // Brings the open window to the front as a regular app with its main menu.
    void raise();
    // Asks the open window to close, as its close button does.
    void performClose();

    // Whether the welcome window should still be offered (the saved settings, then the probes).
    static bool isNeeded(platform::Permissions& permissions);
    // False when the open-at-login agent is installed, the app runs from a temporary place, or the
    // program is not inside an app bundle.
    bool offersLogin() const;
    static bool offersLogin(bool agentInstalled, bool isTemporary, const std::filesystem::path& bundlePath);

private:
    struct Opened;

    void bringForward();
    // The close of a window opened for normal use.
    void windowWillClose(Opened& opened);
    void closed(Opened& opened);

    Facilities facilities_;
    std::unique_ptr<Opened> opened_;
    std::vector<std::unique_ptr<Opened>> retired_;
    platform::Subscription terminating_;
    bool quitting_ = false; // the app terminates: windows close without the flow's close actions
    std::shared_ptr<OnboardingWindowController*> self_ = std::make_shared<OnboardingWindowController*>(this);
};

} // namespace velmot::ui
