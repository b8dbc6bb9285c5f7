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
// stops the main run loop; it never ends the process. Activated, it is the app in front of `apps`,
// with the focused text field of its key window as the focused element, whose text it keeps in
// step with the field both ways (text its field does not take is not received); back to the
// accessory policy, when its windows lose the keyboard, or once an alert is answered or a window
// leaves with none of its windows left on screen, the app that was in front before returns there,
// until a window of it takes the keyboard again. Alerts take their answers from a queue the
// test fills; when it is empty, from the desktop's presenter where one is set, else the first button. Whether there is a menu bar is the status bar's
// to say: the application asks it. Main sequence.
class SimApplication final : public Application {
public:
    SimApplication(RunLoop& loop, NotificationCenter& appCenter, StatusBar& statusBar, SimApps& apps);
    ~SimApplication() override
    {
        apps_.refreshFocus(nullptr);
        apps_.takeText(nullptr);
    }

    void setActivationPolicy(ActivationPolicy policy) override;
    void activate(bool) override;
    void terminate() override;
    int runModalAlert(const AlertSpec& alert) override;
    bool statusBarAvailable() override { return statusBar_.statusBarAvailable(); }
    bool hasVisibleTitledWindow() override;
    void endAttachedSheets() override;
    Subscription registerWindow(WindowFacts& window) override;
    void setReopenHandler(std::function<void()> handler) override { reopen_ = std::move(handler); }
    std::shared_ptr<Menu> mainMenu() override { return mainMenu_; }
    void setMainMenu(std::shared_ptr<Menu> menu) override { mainMenu_ = std::move(menu); }
    WindowFacts* keyWindow() override;
    void makeKeyWindow(WindowFacts& window) override;
    void keyboardLeft() override;
    void checkKeyboard() override;

    // The person comes back to the app (clicks one of its windows): did-become-active when it was
    // not active.
    void becomeActive();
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
    bool active_ = false;
    SimApps& apps_;
    // The app that was in front when this one came forward.
    std::optional<Pid> before_;
    bool mirroring_ = false;
    // Its windows lost the keyboard while it was in front: the next key window brings it back.
    bool left_ = false;

    // This app in front, its key window's focused field as the focused element.
    void comeForward();
    void stepBack();
    // Once none of its windows is on screen (an alert answered, the last window gone) the app is
    // no longer in front: the one before it is, and takes the keyboard.
    void stepBackWithoutWindows();
};

} // namespace velmot::platform::sim
