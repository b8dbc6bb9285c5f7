// The agent's takes: the key armed, hands-free, dictation from the menu, and the permissions a
// take needs first.
#include "velmot/app/RunAgent.hpp"

#include "velmot/platform/NotificationNames.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

namespace {

constexpr std::string_view kDidBecomeActive = platform::names::applicationDidBecomeActive;
constexpr double kSettleSeconds = 121;

} // namespace

// --- Takes ---------------------------------------------------------------------------------------

void RunAgent::lockHandler()
{
    // Each of these may be missing when a lock arrives. The lock is then dropped, leaving the menu
    // and the keys as they were.
    if (!capture_ || !take_ || !monitor_)
        return;
    // Recording decides what a lock means. With a take running it turns hands-free; without one, a
    // monitor left in locked mode is reset below, so the keys don't stay locked with nothing being
    // recorded.
    if (capture_->recording()) {
        if (menuBar_)
            menuBar_->setTakeState({ true, false, true });
        take_->enterHandsFree();
        return;
    }
    if (monitor_->mode() == HotkeyMonitor::Mode::locked)
        monitor_->reset();
}

// Reads the sticky setting now and again each time the app becomes active, so a change made in
// between is picked up. The observer holds the monitor weakly and does nothing once it is gone.
// The clock is captured by reference and must outlive the observer. monitor_ must be set before
// this is called.
void RunAgent::wireLockedTakes()
{
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    auto& clock = platform_.clock;

    monitor_->readSticky(clock.uptime());
    observers_.push_back(platform_.appCenter.observe(std::string(kDidBecomeActive), nullptr,
        [monitor, &clock](const platform::Notification&) {
            if (auto keys = monitor.lock())
                keys->readSticky(clock.uptime());
        }));
}

// Starts or stops a take without a key being held. Starting while a recording runs changes
// nothing, so a second start can't disturb the first.
void RunAgent::dictateFromMenu(bool start)
{
    if (!monitor_ || !take_ || !capture_)
        return;
    auto& keys = *monitor_;
    if (start) {
        if (capture_->recording())
            return;
        // The latch first: a changed latch setting must not reset the locked monitor.
        keys.setLatch(latchSetting(keys.hotkey()));
        keys.lockFromMenu();
        take_->begin(keys);
        // Settles what begin left behind: a running recording becomes hands-free, and if none is
        // running the monitor locked just above is reset.
        lockHandler();
        return;
    }
    // Only a locked monitor is reset; the take is finished whatever the mode.
    if (keys.mode() == HotkeyMonitor::Mode::locked)
        keys.reset();
    take_->finish();
}

// Gives tapLife_ the two grants as they stand now, a way to stop the monitor and a way to start
// it, and returns what arm reports. The start callback returns false when the monitor or the take
// session is gone.
bool RunAgent::armHotkey()
{
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    std::weak_ptr<TakeSession> take = take_;
    return tapLife_->arm(
        trusted(), inputGranted(),
        [this] {
            if (monitor_)
                monitor_->stop();
        },
        [this, monitor, take] {
            auto keys = monitor.lock();
            if (!keys || !take_)
                return false;
            try {
                // Weak pointers keep this callback from owning the monitor it is handed to. A
                // press begins the take; any other event finishes it.
                keys->start([monitor, take](HotkeyMonitor::Event event) {
                    auto session = take.lock();
                    auto held = monitor.lock();
                    if (!session || !held)
                        return;
                    if (event == HotkeyMonitor::Event::pressed)
                        session->begin(*held);
                    else
                        session->finish();
                });
                return true;
            } catch (const std::exception& error) {
                // The exception stops here: tapLife_ sees an ordinary false, and the reason goes
                // out through say.
                say("failed to register hotkey tap: "s + error.what());
                return false;
            }
        });
}

void RunAgent::armOrExplain()
{
    bool needed = welcomeNeeded();
    // Arming is tried when the welcome isn't needed, or when it is but both grants are already
    // there. With the welcome needed and one grant missing it is skipped, and the explanation
    // below follows.
    if (!needed || (trusted() && inputGranted())) {
        if (armHotkey()) {
            // Cleared before the microphone is looked at: requestMicrophoneAccess may set
            // Blocked::microphone at once, and clearing afterwards would wipe it.
            if (menuBar_)
                menuBar_->clearBlocked();
            requestMicrophoneAccess(!needed);
            return;
        }
    }
    say("run `velmot setup` to configure permissions.");
    if (menuBar_) {
        // Input Monitoring goes first: with both grants missing it is the one shown, and
        // accessibility is shown once input is granted.
        menuBar_->setBlocked(inputGranted() ? Blocked::accessibility : Blocked::inputMonitoring);
    }
    requestMicrophoneAccess(!needed);
}

// Deferred notices are released by whichever comes first, the answer from prepare or the timer, so
// they don't wait for good on an answer that never comes. Both may fire, so releaseDeferred can be
// called more than once.
void RunAgent::settleNotices()
{
    health_->asked = platform_.clock.wallNow();
    std::weak_ptr<Health> health = health_;
    platform_.runLoop.postDelayed(Seconds(kSettleSeconds), platform::ClockKind::uptime, [health] {
        if (auto alive = health.lock())
            alive->releaseDeferred();
    });
    notifications_->prepare([health] {
        if (auto alive = health.lock())
            alive->releaseDeferred();
    });
}

bool RunAgent::welcomeNeeded() const { return ui::OnboardingWindowController::isNeeded(platform_.permissions); }

bool RunAgent::welcomeVisible() const { return neighbours_.welcome && neighbours_.welcome->visible(); }

// Unlike welcomeVisible, this is also true for a window that exists but isn't visible, which is
// how finishSetup finds a minimised one.
bool RunAgent::welcomeOpen() const { return neighbours_.welcome && neighbours_.welcome->window(); }

void RunAgent::raiseWelcome()
{
    if (neighbours_.welcome)
        neighbours_.welcome->raise();
}

// Shows the welcome window and puts off arming and notices until it closes. Without a menu bar it
// does nothing.
void RunAgent::finishSetup()
{
    if (!menuBar_)
        return;
    // The callbacks reach the agent only by locking this pointer first, so one that runs after the
    // agent is gone does nothing.
    std::weak_ptr<RunAgent*> self = self_;
    auto onClose = [self] {
        auto agent = self.lock();
        if (!agent)
            return;
        (*agent)->armOrExplain();
        (*agent)->settleNotices();
        (*agent)->health_->releaseDeferred();
    };
    // With no welcome window there is no closing to wait for, so the same steps run at once.
    if (!neighbours_.welcome) {
        onClose();
        return;
    }
    // One minimised away comes back as it was.
    if (welcomeOpen()) {
        raiseWelcome();
        return;
    }
    neighbours_.welcome->show(
        menuBar_,
        [self] {
            auto agent = self.lock();
            return agent && (*agent)->armHotkey();
        },
        std::nullopt, onClose);
}

void RunAgent::firstLaunch(bool welcomeNeeded)
{
    AppLocation location(platform_.bundle, platform_.fileSystem);
    if (location.isTemporary()) {
        std::weak_ptr<RunAgent*> self = self_;
        // Posted, so firstLaunch returns before the modal alert blocks. Until the alert is
        // answered armingDecided_ isn't set, and nothing here arms the hotkey.
        platform_.runLoop.post([self, welcomeNeeded] {
            auto agent = self.lock();
            if (!agent)
                return;
            auto& application = (*agent)->platform_.application;
            application.activate(true);
            // The second button keeps the app running from where it is.
            if (application.runModalAlert(AppLocation::alert()) != 1) {
                application.terminate();
                return;
            }
            (*agent)->armingDecided_ = true;
            if (welcomeNeeded)
                (*agent)->finishSetup();
            else
                (*agent)->armOrExplain();
        });
        return;
    }
    armingDecided_ = true;
    if (!welcomeNeeded)
        armOrExplain();
    else
        finishSetup();
}

// `ask` matters only while the microphone is undetermined: false leaves the prompt unraised, as
// armOrExplain does while the welcome is still needed. A refusal already on record is reported
// either way.
void RunAgent::requestMicrophoneAccess(bool ask)
{
    switch (platform_.permissions.microphone()) {
    case platform::MicAuth::authorized:
    case platform::MicAuth::other:
        return;
    case platform::MicAuth::notDetermined: {
        if (!ask)
            return;
        std::weak_ptr<RunAgent*> self = self_;
        auto& loop = platform_.runLoop;
        platform_.permissions.requestMicrophone([self, &loop](bool granted) {
            if (granted)
                return;
            // The answer may arrive on another thread, so the agent is touched only from the run
            // loop.
            loop.post([self] {
                if (auto agent = self.lock())
                    (*agent)->say("microphone refused — every take will capture silence");
            });
        });
        return;
    }
    case platform::MicAuth::denied:
    case platform::MicAuth::restricted:
        say("microphone not granted — every take will capture silence");
        if (menuBar_) {
            menuBar_->setBlocked(Blocked::microphone);
        }
        return;
    }
}

} // namespace velmot
