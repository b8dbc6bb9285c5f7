/*
 * Opens the welcome window together with the flow it presents, brings it to the front and settles
 * what its closing means. Each show builds one record that ties flow, window and registration
 * together; at most one is current, and closed ones wait in a list until the run loop turns. Every
 * close of the current window, whether by its button, by the flow or by performClose, arrives at
 * closed, which retires the record and, for normal use, runs the close actions. Callbacks that can
 * outlive the controller hold a weak handle to it and do nothing once that is gone.
 */
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/onboarding/OnboardingWindow.hpp"
#include "velmot/ui/platform/WindowManager.hpp"
#include "velmot/ui/view/MenuShortcuts.hpp"
#include "velmot/ui/view/TextFocus.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace velmot::ui {

// One window with its flow. The window goes before the flow it presents.
struct OnboardingWindowController::Opened {
    std::weak_ptr<MenuBarController> menuBar;
    // True for normal use, false for a preview; only a true value lets the close reach
    // windowWillClose.
    bool delegate = false;
    bool finished = false;
    // Set once the menu's keys are bound, so that raising the same window again does not bind them
    // twice. It stays false while there is no main menu, and the next bringForward tries again.
    bool shortcuts = false;
    std::function<void()> onClose;
    std::unique_ptr<KeyedContent<int, OnboardingView>> content;
    platform::WindowFacts facts;
    platform::Subscription registration;
    std::unique_ptr<OnboardingWindow> window;

    // The window holds a reference to the view inside the content, so it must go first and the
    // content last.
    ~Opened()
    {
        window.reset();
        registration = {};
        content.reset();
    }
};

OnboardingWindowController::OnboardingWindowController(Facilities facilities)
    : facilities_(std::move(facilities))
{
    // Quitting closes every window; that close is no person's and runs none of the flow's actions.
    terminating_ = facilities_.platform.appCenter.observe(std::string(platform::names::applicationWillTerminate),
        nullptr, [this](const platform::Notification&) { quitting_ = true; });
}

OnboardingWindowController::~OnboardingWindowController()
{
    // With the handle gone, the window's closing callback finds no controller, so tearing down
    // writes no settings and runs no onClose.
    self_.reset();
    if (opened_ && opened_->window)
        opened_->window->hide();
    opened_.reset();
    retired_.clear();
}

void OnboardingWindowController::show(std::weak_ptr<MenuBarController> menuBar, std::function<bool()> startHotkey,
    std::optional<Step> preview, std::function<void()> onClose)
{
    // An earlier window closes with its own close handling and callback first, so each caller's
    // callback belongs to the window it opened.
    if (opened_ && opened_->window)
        opened_->window->close();

    auto opened = std::make_unique<Opened>();
    opened->menuBar = menuBar;
    opened->onClose = std::move(onClose);
    // A preview closes without touching the stored settings, and its onClose is not run.
    opened->delegate = !preview;

    auto& platform = facilities_.platform;
    // The callbacks below keep this pointer; it stays valid when the record moves into opened_ and
    // later into retired_, because only the owning pointer moves.
    auto* raw = opened.get();
    std::weak_ptr<OnboardingWindowController*> self = self_;
    OnboardingView::Inputs inputs;
    inputs.menuBar = menuBar;
    inputs.startHotkey = std::move(startHotkey);
    inputs.preview = preview;
    inputs.finish = [self, raw] {
        auto controller = self.lock();
        if (!controller || !(*controller)->opened_ || (*controller)->opened_.get() != raw)
            return;
        // Set before close, because closing runs windowWillClose within that call and it reads
        // this flag.
        raw->finished = true;
        if (raw->window)
            raw->window->close();
    };
    // Normal use resumes from the stored step and offers login only where it applies; a preview
    // ignores both, so its pages don't depend on this machine's state.
    if (!preview) {
        inputs.reached = OnboardingView::stored(Config::stringValue(SettingsKey::onboardingStep.key));
        inputs.offersLogin = offersLogin();
    } else {
        inputs.offersLogin = true;
    }
    inputs.permissions = OnboardingView::Permissions::of(platform.permissions);
    inputs.enableLogin = [&platform, isTemporary = facilities_.isTemporary] {
        LoginItem::set(true, isTemporary && isTemporary(), platform.bundle.executablePath());
    };
    opened->content = std::make_unique<KeyedContent<int, OnboardingView>>(
        [&platform, &environment = facilities_.environment, inputs = std::move(inputs)](int) {
            return std::make_unique<OnboardingView>(platform, environment, inputs);
        });
    // The view must exist before the next statement, which dereferences it for the window.
    opened->content->identify(1);
    opened->window = std::make_unique<OnboardingWindow>(*opened->content->content(), facilities_.environment, [self, raw] {
        if (auto controller = self.lock())
            (*controller)->closed(*raw);
    });
    opened->facts.titled = true;
    opened->facts.performClose = [raw] {
        if (raw->window)
            raw->window->close();
    };
    followTextFocus(*opened->window, opened->facts, platform.application);
    opened->registration = platform.application.registerWindow(opened->facts);
    // From here on finish is accepted: it compares its record with opened_, so an earlier request
    // would be ignored.
    opened_ = std::move(opened);

    // The flow comes on screen, then the window shows centred and in front.
    opened_->content->setOnScreen(true);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        auto area = screen->availableGeometry();
        // Uses the nominal 560 × 520 size, so a taller page extends further down. For an available
        // area of 1920 × 1040 at the origin, the centre is (959, 519) and the window goes to (679,
        // 259).
        opened_->window->move(area.center() - QPoint(OnboardingWindow::kWidth / 2, OnboardingWindow::kHeight / 2));
    }
    bringForward();
}

void OnboardingWindowController::bringForward()
{
    auto& application = facilities_.platform.application;
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    // Runs before mainMenu() is read below, so a menu installed here can have its keys bound in
    // the same call.
    if (facilities_.installMainMenu)
        facilities_.installMainMenu();
    application.activate(true);
    if (!opened_ || !opened_->window)
        return;
    // The main menu's keys work here as in every window of the app.
    if (auto menu = application.mainMenu(); menu && !opened_->shortcuts) {
        bindMenuShortcuts(*opened_->window, *menu);
        opened_->shortcuts = true;
    }
    application.makeKeyWindow(opened_->facts);
    platform::bringToFront(*opened_->window);
}

QWidget* OnboardingWindowController::window() const { return opened_ ? opened_->window.get() : nullptr; }

bool OnboardingWindowController::visible() const
{
    return opened_ && opened_->window && opened_->facts.visible;
}

OnboardingView* OnboardingWindowController::view() const { return opened_ ? opened_->content->content() : nullptr; }

void OnboardingWindowController::raise()
{
    if (opened_)
        bringForward();
}

void OnboardingWindowController::performClose()
{
    if (opened_ && opened_->window)
        opened_->window->close();
}

void OnboardingWindowController::closed(Opened& opened)
{
    // Ignores a record that is no longer current, such as one already retired by an earlier close.
    if (opened_.get() != &opened)
        return;
    facilities_.platform.application.setWindowShown(opened.facts, false);
    opened.content->setOnScreen(false);
    // Moved out before the close actions, so an onClose that calls show finds no open window and
    // its new record is not overwritten.
    auto gone = std::move(opened_);
    if (gone->delegate && !quitting_)
        windowWillClose(*gone);
    // The window may be inside its own event handler: it is dropped at the next turn.
    retired_.push_back(std::move(gone));
    facilities_.platform.runLoop.post([self = std::weak_ptr<OnboardingWindowController*>(self_)] {
        if (auto controller = self.lock())
            (*controller)->retired_.clear();
    });
}

void OnboardingWindowController::windowWillClose(Opened& opened)
{
    if (auto menu = opened.menuBar.lock(); menu)
        menu->cancelRecordHotkey();
    // A close before the end leaves the stored step alone, and the next normal show reads it back
    // as the step reached.
    if (opened.finished) {
        quietly("note that the welcome is done", [] { Config::set(SettingsKey::onboarded.key, true); });
        quietly("forget the welcome step", [] { Config::remove({ SettingsKey::onboardingStep.key }); });
    }
    // Back to the menu bar only when no other window of ours is open.
    windowClosed(facilities_.platform.application);
    // Emptied before the call, so it runs at most once, and last, so the settings are already
    // handled when the caller hears of the close.
    if (auto onClose = std::exchange(opened.onClose, nullptr))
        onClose();
}

bool OnboardingWindowController::isNeeded(platform::Permissions& permissions)
{
    return OnboardingView::isNeeded(OnboardingView::Permissions::of(permissions));
}

bool OnboardingWindowController::offersLogin() const
{
    auto& platform = facilities_.platform;
    // With an error code exists does not throw; a failed lookup counts as not installed.
    std::error_code ignored;
    bool installed = std::filesystem::exists(LoginItem::plistURL(), ignored);
    bool temporary = facilities_.isTemporary && facilities_.isTemporary();
    return offersLogin(installed, temporary, platform.bundle.bundlePath());
}

bool OnboardingWindowController::offersLogin(bool agentInstalled, bool isTemporary, const std::filesystem::path& bundlePath)
{
    if (agentInstalled || isTemporary)
        return false;
    // Trailing slashes are dropped first, so "/Applications/Velmot.app/" still ends in ".app" and
    // qualifies, while "/usr/bin" does not. The size check keeps a lone "/" and never calls back()
    // on an empty path.
    auto path = bundlePath.string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.ends_with(".app");
}

} // namespace velmot::ui
