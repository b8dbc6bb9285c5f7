#pragma once

#include "velmot/platform/Application.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/StatusBar.hpp"
#include "velmot/platform/sim/SimApps.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace velmot::platform::sim {

// The simulated application object. Terminating posts will-terminate on the application centre and
// stops the main run loop; it never ends the process. In front of `apps` exactly while the
// keyboard is in one of its windows that is shown and key, or while its alert stands (one rule,
// `follow`, asked again at every change of those); then its key window's focused text field is
// the focused element, whose text it keeps in step with the field both ways (text its field does
// not take is not received). Otherwise the app that was in front before it is there. Alerts take
// their answers from a queue the test fills; when it is empty, from the desktop's presenter where
// one is set, else the first button. Whether there is a menu bar is the status bar's to say: the
// application asks it. Main sequence.
class SimApplication final : public Application {
public:
    SimApplication(RunLoop& loop, NotificationCenter& appCenter, StatusBar& statusBar, SimApps& apps);
    ~SimApplication() override
    {
        apps_.refreshFocus(nullptr);
        apps_.takeText(nullptr);
        apps_.frontChanged(nullptr);
    }

    void setActivationPolicy(ActivationPolicy policy) override;
    void activate(bool) override;
    void terminate() override;
    int runModalAlert(const AlertSpec& alert) override;
    bool statusBarAvailable() override { return statusBar_.statusBarAvailable(); }
    bool hasVisibleTitledWindow() override;
    void endAttachedSheets() override;
    Subscription registerWindow(WindowFacts& window) override;
    void setWindowShown(WindowFacts& window, bool shown) override;
    void setReopenHandler(std::function<void()> handler) override { reopen_ = std::move(handler); }
    std::shared_ptr<Menu> mainMenu() override { return mainMenu_; }
    void setMainMenu(std::shared_ptr<Menu> menu) override { mainMenu_ = std::move(menu); }
    WindowFacts* keyWindow() override;
    void makeKeyWindow(WindowFacts& window) override;
    void keyboardLeft() override;
    void checkKeyboard() override;

    // Whether the app is in front by the rule, as it last held.
    bool active() const { return active_; }
    // The registered windows, in registration order.
    std::vector<WindowFacts*> windows() const { return registry_->windows; }

    // Hooks.
    void alertAnswers(std::vector<int> answers) { answers_.assign(answers.begin(), answers.end()); }
    // On a machine with a desktop of its own, an alert no test answers is put to the person there:
    // `present` shows it and answers the button chosen.
    void setAlertPresenter(std::function<int(const AlertSpec&)> present) { present_ = std::move(present); }
    // On a desktop, `left` answers whether the keyboard has left the app's windows, as the display
    // says; unset, nothing tells, and checkKeyboard keeps the app as it is.
    void setKeyboardProbe(std::function<bool()> left) { keyboardProbe_ = std::move(left); }
    // The system's reopen-application event reaches the handler, when one is set.
    void sendReopenEvent()
    {
        if (reopen_)
            reopen_();
    }
    // Read-backs.
    const std::vector<ActivationPolicy>& policyLog() const { return policyLog_; }
    int activations() const { return activations_; }
    const std::vector<AlertSpec>& alertsShown() const { return alertsShown_; }
    int terminated() const { return terminated_; }

private:
    // `element` takes the text, selection and bounds of `window`'s focused field; false when no
    // field has the focus.
    static bool mirror(const WindowFacts& window, SimElement& element);

    RunLoop& loop_;
    NotificationCenter& appCenter_;
    std::vector<ActivationPolicy> policyLog_;
    int activations_ = 0;
    std::deque<int> answers_;
    std::function<int(const AlertSpec&)> present_;
    std::vector<AlertSpec> alertsShown_;
    int terminated_ = 0;
    StatusBar& statusBar_;
    // The registered windows, and those of them made key, the latest last; a window leaves both
    // when its registration ends.
    struct Registry {
        std::vector<WindowFacts*> windows;
        std::vector<WindowFacts*> madeKey;
    };
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
    std::function<void()> reopen_;
    std::shared_ptr<Menu> mainMenu_;
    std::function<bool()> keyboardProbe_;
    SimApps& apps_;
    // In front by the rule.
    bool active_ = false;
    // The keyboard is the app's, as last told: it asked for it (activate) or a window of it took it
    // (made key); it left (for another program, another app came to the front, or the app stepped
    // back and handed it to the app before).
    bool keyboard_ = false;
    // Alerts standing.
    int alerts_ = 0;
    // Terminating: never in front again.
    bool ending_ = false;
    // The app that was in front when this one came forward.
    std::optional<Pid> before_;
    // The app itself moves the front: no change from outside to hear.
    bool mirroring_ = false;

    // The one rule: in front while an alert stands, or while the keyboard is in a window of it that
    // is shown and key; the app's place and did-become-active follow what it says now.
    void follow();
    // This app in front, its key window's focused field as the focused element.
    void comeForward();
    // The app that was in front before this one came forward is in front again.
    void stepBack();
};

} // namespace velmot::platform::sim
