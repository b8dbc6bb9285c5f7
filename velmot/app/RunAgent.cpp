/*
 * Builds the menu-bar agent from what the launch decided and keeps its parts wired together.
 * start() runs the phases in a fixed order, because later parts take references or weak pointers
 * to earlier ones. Key events, menu commands, signals and notifications then arrive as callbacks,
 * which mostly reach the agent through a weak pointer to self_ and do nothing once it is gone.
 * Both a signal and Quit end in the application's terminate(), whose notification stops background
 * work and closes the microphone. The destructor silences the sources of events first and then
 * drops the parts, users before what they use.
 */
#include "velmot/app/RunAgent.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LaunchLink.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <csignal>
#include <fmt/format.h>
#include <ostream>

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

namespace {

// The shared pointer from lock() ends with this statement, so the result keeps nothing alive. Use
// it at once, while the agent still owns the component; it is null when the component is gone.
template <class T> T* live(const std::weak_ptr<T>& weak) { return weak.lock().get(); }

} // namespace

// --- The agent ----------------------------------------------------------------------------------------

RunAgent::RunAgent(platform::Platform& platform, Launch launch, RunNeighbours neighbours, std::ostream& err)
    : platform_(platform)
    , launch_(std::move(launch))
    , neighbours_(std::move(neighbours))
    , err_(err)
    , zone_(platform.clock.localZone().clone())
{
    // A reach handed in by the caller is kept and filled in below, so whatever was built on it
    // beforehand can find this agent from then on.
    if (!neighbours_.reach)
        neighbours_.reach = std::make_shared<RunAgentReach>();
    neighbours_.reach->agent = self_;
    if (!neighbours_.updater) {
        standInLaunch_ = std::make_unique<RecordingLaunchSupport>();
        neighbours_.updater = std::make_shared<Updater>(
            Updater::Facilities { platform_, *standInLaunch_, nullptr, UpdateAttempt::url(platform::Environment::home()) },
            err_, updaterCallbacks(neighbours_.reach));
    }
}

// The updater is shared and may outlive the agent, while its ledger functions hold a raw pointer
// to ledger_, so they are emptied first. Timers, observers and signal handlers go next. The take
// session goes before the menu, overlay and capture, since it was built on references and pointers
// to them.
RunAgent::~RunAgent()
{
    // Nothing that fires later may reach the components as they go.
    if (neighbours_.updater)
        neighbours_.updater->ledger = {};
    healthTimer_.reset();
    observers_.clear();
    interrupt_ = {};
    terminate_ = {};
    take_.reset();
    downloadRetry_.reset();
    menuBar_.reset();
    overlay_.reset();
    if (monitor_)
        monitor_->stop();
    monitor_.reset();
    capture_.reset();
    // Config keeps this pointer beyond any one agent: start() aimed it at the platform's clock,
    // which must not be used once the platform is gone.
    Config::useClock(nullptr);
}

// One piece, so that a line from another thread never lands inside it.
void RunAgent::say(std::string_view line) const { err_ << (std::string(line) + '\n') << std::flush; }

void RunAgent::stamp(std::string_view line) const { logStamped(line); }

bool RunAgent::trusted() const { return platform_.permissions.accessibilityTrusted(false); }

bool RunAgent::inputGranted() const { return platform_.permissions.inputMonitoring() == platform::HidAccess::granted; }

// Each part is tested for null first, so the question can be asked before the phases have made
// them; a missing part counts as idle. A restore still pending in the recall's ledger counts as
// busy even when nothing is recorded or landing.
bool RunAgent::busy() const
{
    bool recording = capture_ && capture_->recording();
    bool landing = take_ && take_->landing() >= 1;
    bool borrowed = recall_ && recall_->ledger().restore.has_value();
    return recording || landing || borrowed;
}

std::optional<LatchKey> RunAgent::latchSetting(const Hotkey& key) const
{
    // With sticky hold off there is no latch, whatever key is stored. The hold key goes into
    // resolve() as well, so the latch has to be worked out again whenever that key changes, as
    // apply() does.
    if (!Config::value(SettingsKey::stickyHold))
        return std::nullopt;
    auto stored = Config::stringValue(SettingsKey::latchKey.key);
    return LatchKey::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, key);
}

void RunAgent::start()
{
    Config::useClock(&platform_.clock);
    if (!neighbours_.startLine.empty())
        say(neighbours_.startLine);
    neighbours_.loginItemChecked(launch_.loginItem);

    // The agent's handlers take the signals before it starts work that a signal must stop: a
    // signal from here on waits for the loop, which ends that work through the agent's stop.
    shutDownOnSignals();
    neighbours_.signalsTaken();
    stopWorkOnTerminate();
    // The move of legacy model folders starts now; loads wait for it.
    makeEngines();
    platform_.application.setActivationPolicy(platform::ActivationPolicy::accessory);
    // Must come before the updater starts, since makeHealth() gives the updater its ledger.
    makeHealth();
    bool welcomeNeeded = noteOnboarding();
    neighbours_.updater->start();
    // Monitor, capture and overlay have to exist before makeMenuBar(): menuActions() copies weak
    // pointers from these members, and one copied from an empty member stays empty for good. The
    // overlay also needs the capture, on which it sets its level callback.
    makeHotkeyMonitor();
    makeCapture();
    makeOverlay();
    makeMenuBar();
    noteLastInstall();
    warmUpAtLaunch();
    downloadAgainWhenOnline();
    reopenOnRelaunch();
    showHealthInMenu();
    wireNotificationClicks();
    makeTakeSession();
    wireLockedTakes();
    watchAbsence();
    firstLaunch(welcomeNeeded);
    startHealthChecks();
    closeMicOnTerminate();
    err_ << startupSummary(launch_.settings, launch_.model.model, platform_.audio) << std::flush;
}

// --- The phases of the start, in their order ---------------------------------------------------

void RunAgent::makeHealth()
{
    auto& platform = platform_;
    std::weak_ptr<RunAgent*> self = self_;
    auto home = platform::Environment::home();
    ledger_ = std::make_unique<AlertLedger>(AlertLedger::url(home));
    notifications_ = std::make_unique<Notifications>(
        Notifications::Facilities { platform.notifications, platform.tools, platform.bundle, platform.runLoop });
    banners_ = std::make_unique<Banners>(
        platform.runLoop, [notifications = notifications_.get()](const BannerHold::Banner& banner) {
            notifications->postBanner(banner);
        });
    Health::Callbacks callbacks;
    // The menu hears of problems only from the phase that shows them in it (showHealthInMenu).
    callbacks.onChange = [self] {
        auto agent = self.lock();
        if (!agent || !(*agent)->healthInMenu_)
            return;
        if (auto menu = (*agent)->menuBar_)
            menu->setHealthProblems((*agent)->health_->problems);
    };
    callbacks.onboardingVisible = [self] {
        auto agent = self.lock();
        return agent && (*agent)->welcomeVisible();
    };
    callbacks.notificationsUndecided = [notifications = notifications_.get()] { return notifications->undecided(); };
    health_ = std::make_shared<Health>(*ledger_, [&clock = platform.clock] { return clock.wallNow(); },
        bannerAlert(*banners_, *notifications_), bannerWithdraw(*banners_, *notifications_), *zone_, std::move(callbacks));
    neighbours_.updater->ledger = { [ledger = ledger_.get()](const std::string& key) { return ledger->last(key); },
        [ledger = ledger_.get()](const std::string& key, AlertLedger::Date date) { ledger->record(key, date); } };
    health_->asked = platform.clock.wallNow();
}

bool RunAgent::noteOnboarding()
{
    bool allGranted = platform_.permissions.microphone() == platform::MicAuth::authorized && trusted() && inputGranted();
    noteOnboarded(allGranted);
    bool needed = welcomeNeeded();
    // While the welcome window is to come, notices wait until it closes.
    if (!needed)
        settleNotices();
    return needed;
}

void RunAgent::makeHotkeyMonitor()
{
    const auto& settings = launch_.settings;
    std::weak_ptr<RunAgent*> self = self_;
    HotkeyMonitor::Callbacks callbacks;
    callbacks.onLock = [self] {
        if (auto agent = self.lock())
            (*agent)->lockHandler();
    };
    // A chord pressed with the key abandons the take; other modifiers reach the rephraser.
    callbacks.onChord = [self] {
        auto agent = self.lock();
        if (auto session = agent ? (*agent)->take_ : nullptr)
            session->abandon();
    };
    callbacks.onFlags = [self](uint64_t flags) {
        auto agent = self.lock();
        if (!agent)
            return;
        // Copying the shared pointers keeps both objects alive for this call. Flags that arrive
        // before makeTakeSession() find no session and are dropped.
        auto session = (*agent)->take_;
        auto mic = (*agent)->capture_;
        if (session && mic && mic->recording())
            session->rephraser().flagsChanged(flags);
    };
    monitor_ = std::make_shared<HotkeyMonitor>(HotkeyMonitor::Facilities(platform_), settings.key, latchSetting(settings.key),
        std::move(callbacks), launch_.options.debugHotkey, err_);
}

void RunAgent::makeCapture()
{
    const auto& settings = launch_.settings;
    capture_ = std::make_shared<AudioCapture>(AudioCapture::Facilities(platform_),
        AudioCapture::Settings { .debug = launch_.options.debugHotkey, .idleSeconds = settings.idleSeconds,
            .alwaysOn = settings.alwaysOn, .preferredDeviceUID = settings.deviceUID });
    std::weak_ptr<AudioCapture> capture = capture_;
    // Asks recording(), despite the name micOpen: a microphone that is merely open between takes
    // answers false.
    banners_->micOpen = [capture] {
        auto alive = capture.lock();
        return alive && alive->recording();
    };
    // A microphone that cannot be opened does not end the start. The capture object stays, which
    // the menu and take session need, and a later take can try again.
    try {
        capture_->warmUp();
    } catch (const std::exception& error) {
        say("could not open the microphone: "s + error.what());
    }
}

void RunAgent::makeOverlay()
{
    // overlay_ then stays null for the whole run: menuActions() sets no onNotice, and the take
    // session is given a null overlay.
    if (launch_.options.noOverlay)
        return;
    overlay_ = std::make_shared<ui::RecordingOverlay>(platform_, neighbours_.overlayPanel, neighbours_.overlayMeasure);
    std::weak_ptr<ui::RecordingOverlay> overlay = overlay_;
    // Weak, because the destructor drops the overlay before the capture, which may still call
    // this.
    capture_->setOnLevel([overlay](float level) {
        if (auto alive = overlay.lock())
            alive->pushLevel(level);
    });
}

void RunAgent::makeMenuBar()
{
    auto& platform = platform_;
    const auto& settings = launch_.settings;
    std::weak_ptr<RunAgent*> self = self_;
    MenuBarController::Settings menuSettings { settings.key, settings.deviceUID, settings.idleSeconds, settings.alwaysOn,
        launch_.model.model.id };
    // The menu bar opens the settings window with itself; it exists only once the controller does.
    auto opener = std::make_shared<std::weak_ptr<MenuBarController>>();
    // Controller and callback need each other, so the callback reads a shared cell that is filled
    // once the controller has been made. A call before that does nothing. The cell holds a weak
    // pointer, since a shared one would make the controller keep itself alive.
    auto openHub = [opener, open = neighbours_.openHub](std::optional<HubPane> pane) {
        if (auto menu = opener->lock())
            open(*menu, pane);
    };
    MenuBarController::Windows windows { openHub, [self] {
                                            auto agent = self.lock();
                                            return agent && (*agent)->welcomeVisible();
                                        } };
    recall_ = std::make_unique<TranscriptRecall>(platform.pasteboards.general(), platform.runLoop, platform.appCenter);
    // Without a status bar the controller is still made, with null in its place, because the take
    // session and the health callback work through it.
    menuBar_ = std::make_shared<MenuBarController>(menuSettings, platform,
        platform.application.statusBarAvailable() ? &platform.statusBar : nullptr, neighbours_.glyphWidth, windows,
        menuActions());
    *opener = menuBar_;
    neighbours_.menuBarMade(*menuBar_);
}

void RunAgent::downloadAgainWhenOnline()
{
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    downloadRetry_ = std::make_unique<DownloadRetry>(platform_.network, platform_.runLoop);
    downloadRetry_->start([menuBar] {
        downloadAgain(menuBar.lock().get(), [](const TranscriptionModel& m) { return m.isDownloaded(); });
    });
}

void RunAgent::reopenOnRelaunch()
{
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    std::weak_ptr<RunAgent*> self = self_;
    // Only a welcome window that is open but not visible is raised here. In every other case, a
    // visible welcome window included, the menu's reopen() decides. The returned registrations go
    // into observers_, so the destructor can end them before the parts they use.
    for (auto& kept : LaunchLink::listen(platform_.application, platform_.appCenter, platform_.distributedCenter, [menuBar, self] {
             // A welcome window minimised away is open still: it is the one brought back.
             if (auto agent = self.lock(); agent && (*agent)->welcomeOpen() && !(*agent)->welcomeVisible()) {
                 (*agent)->raiseWelcome();
                 return;
             }
             if (auto menu = menuBar.lock())
                 menu->reopen();
         }))
        observers_.push_back(std::move(kept));
}

void RunAgent::showHealthInMenu()
{
    // Set before the report below, since the onChange callback from makeHealth() drops changes
    // while this is false. The callback passes on the whole list of problems, so those found
    // earlier reach the menu with the next change.
    healthInMenu_ = true;
    HealthReporter reporter(*health_);
    Run::reportUnknownModel(launch_.model.unknown, launch_.model.model, reporter);
}

void RunAgent::wireNotificationClicks()
{
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    notifications_->onAction = [self, menuBar](const std::string& action, const std::string& category) {
        if (auto agent = self.lock())
            notificationAction(action, category, menuBar.lock().get(), (*agent)->neighbours_);
    };
}

void RunAgent::makeTakeSession()
{
    auto& platform = platform_;
    // Dereferences the capture, holder, menu, health and recall, so the phases that make them must
    // have run. Only the overlay may be null. The two line functions capture `this` unguarded and
    // rely on the destructor dropping the session first.
    take_ = std::make_shared<TakeSession>(*capture_, *holder_, *menuBar_, overlay_.get(), launch_.settings.take, *health_,
        TakeSession::Facilities { platform, *recall_, banners_.get(),
            [notifications = notifications_.get()](const BannerHold::Banner& banner) { notifications->postBanner(banner); } },
        TakeSession::Lines { [this](std::string_view line) { say(line); }, [this](std::string_view line) { stamp(line); } });
}

void RunAgent::shutDownOnSignals()
{
    // The loop reads SIGINT and SIGTERM; their default action never runs.
    std::weak_ptr<RunAgent*> self = self_;
    // Called from the run loop rather than in signal context, so shutDown() may write output and
    // call into other components.
    auto shutdown = [self] {
        if (auto agent = self.lock())
            (*agent)->shutDown();
    };
    interrupt_ = platform_.runLoop.onSignal(SIGINT, shutdown);
    terminate_ = platform_.runLoop.onSignal(SIGTERM, shutdown);
}

void RunAgent::stopWorkOnTerminate()
{
    // Whatever ends the agent (a signal, Quit, a relaunch, the uninstaller) ends the work it
    // started: warm-ups, downloads and their requests give up at once.
    observers_.push_back(platform_.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [this](const platform::Notification&) { stop_.request_stop(); }));
}

void RunAgent::closeMicOnTerminate()
{
    std::weak_ptr<AudioCapture> capture = capture_;
    observers_.push_back(platform_.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [capture](const platform::Notification&) {
            if (auto mic = capture.lock()) {
                // The pending idle close is called off first, so that its timer does not fire
                // later on a microphone closed here.
                mic->cancelIdleClose();
                mic->closeMic();
            }
        }));
}

// On a signal the microphone is closed here and then again by the observer from
// closeMicOnTerminate(), which terminate() sets off; Quit in the menu takes only the second way.
// closeMic() therefore has to bear being called on a closed microphone.
void RunAgent::shutDown()
{
    err_ << "\nshutting down\n" << std::flush;
    if (monitor_)
        monitor_->stop();
    if (capture_) {
        capture_->cancelIdleClose();
        capture_->closeMic();
    }
    platform_.application.terminate();
}

// --- The menu's callbacks ------------------------------------------------------------------------------

MenuBarController::Actions RunAgent::menuActions()
{
    // The menu stores these callbacks, so they hold weak pointers: shared ones would keep the
    // monitor and microphone alive after the destructor has reset them.
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    std::weak_ptr<AudioCapture> capture = capture_;
    auto& loop = platform_.runLoop;
    auto& clock = platform_.clock;
    MenuBarController::Actions menu;

    menu.onRecordHotkey = [monitor, &loop](std::function<void(const HotkeyCaptured&)> completion) {
        if (auto keys = monitor.lock())
            keys->setOnCapture([completion, &loop](const HotkeyCaptured& captured) {
                // Posted to the loop instead of called directly, so the completion runs after the
                // monitor's own handler has returned. The captured key is copied, as the reference
                // may not last until then.
                loop.post([completion, captured] { completion(captured); });
            });
    };
    menu.onCancelRecordHotkey = [monitor] {
        if (auto keys = monitor.lock())
            keys->cancelCapture();
    };
    if (overlay_) {
        std::weak_ptr<ui::RecordingOverlay> overlay = overlay_;
        menu.onNotice = [overlay](const std::string& text) {
            // The text is copied into the closure, because the pill may show it only after the
            // caller's string is gone.
            if (auto pill = overlay.lock())
                pill->showWhenFree([text] { return std::make_optional(ui::RecordingOverlay::State::notice(text)); });
        };
    }
    menu.onModelChange = [self](const TranscriptionModel& model) {
        if (auto agent = self.lock())
            (*agent)->switchModel(model);
    };
    menu.onModelKept = [self] {
        if (auto agent = self.lock())
            (*agent)->clearUnknownModel();
    };
    menu.say = [this](std::string_view line) { say(line); };
    menu.stamp = [this](std::string_view line) { stamp(line); };
    menu.banners = banners_.get();
    menu.postBanner = [notifications = notifications_.get()](const BannerHold::Banner& banner) {
        notifications->postBanner(banner);
    };
    menu.recall = recall_.get();
    menu.onCheckForUpdates = [updater = neighbours_.updater] { updater->checkForUpdates(); };
    menu.onShowWelcome = [self] {
        if (auto agent = self.lock())
            (*agent)->raiseWelcome();
    };
    menu.onAddSelection = neighbours_.addSelection;
    if (!menu.onAddSelection)
        menu.onAddSelection = [&platform = platform_](std::function<void(const std::string&)> report) {
            VocabularyAddition::addSelection(platform, VocabularyCorrector::resolvedURL(), std::move(report));
        };
    // Quit ends the process as any termination does: the will-terminate observers run.
    menu.onQuit = [&application = platform_.application] { application.terminate(); };

    // The person's settings reach the running key and microphone.
    menu.onApply = [monitor, capture](const MenuBarController::Settings& settings) {
        apply(settings, live(monitor), live(capture));
    };
    // Answers the name to show for the microphone being checked. Monitoring starts first, since
    // that can settle the active device; failing one, the default input's name is used, then a
    // fixed text. "microphone" is the answer only when the capture is gone.
    menu.onSoundCheckStart = [capture, &audio = platform_.audio]() -> std::string {
        auto mic = capture.lock();
        if (!mic)
            return "microphone";
        mic->startMonitoring();
        if (mic->activeDevice())
            return mic->activeDevice()->name;
        if (auto device = AudioDevices(audio).defaultInput())
            return device->name;
        return "system default";
    };
    menu.onSoundCheckStop = [capture] {
        if (auto mic = capture.lock())
            mic->stopMonitoring();
    };
    menu.soundCheckLevel = [capture] {
        auto mic = capture.lock();
        return mic ? mic->latestLevel() : 0.0f;
    };

    menu.onDictation = [self](bool start) {
        if (auto agent = self.lock())
            (*agent)->dictateFromMenu(start);
    };
    menu.stickyKeys = [monitor, &clock] {
        auto keys = monitor.lock();
        return keys && keys->readSticky(clock.uptime());
    };

    // The setup rows: a permission granted since arms the key; Finish Setting Up shows the welcome.
    menu.onRecheck = [self] {
        auto agent = self.lock();
        if (!agent)
            return false;
        bool armed = (*agent)->armHotkey();
        if (armed)
            (*agent)->say("permission granted — hotkey is live");
        return armed;
    };
    menu.onFinishSetup = [self] {
        if (auto agent = self.lock())
            (*agent)->finishSetup();
    };
    return menu;
}

void RunAgent::apply(const MenuBarController::Settings& settings, HotkeyMonitor* monitor, AudioCapture* capture)
{
    if (monitor) {
        monitor->setHotkey(settings.hotkey);
        std::optional<LatchKey> latch;
        // The same rule as latchSetting(), but against the new hold key. With sticky hold off, the
        // empty latch is still passed on, which clears one set earlier.
        if (Config::value(SettingsKey::stickyHold)) {
            auto stored = Config::stringValue(SettingsKey::latchKey.key);
            latch = LatchKey::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, settings.hotkey);
        }
        monitor->setLatch(latch);
    }
    if (!capture)
        return;
    auto next = capture->settings();
    // Both comparisons need the old values, so they are read before `next` is overwritten.
    bool sameDevice = next.preferredDeviceUID == settings.deviceUID;
    bool wasAlwaysOn = next.alwaysOn;
    next.idleSeconds = settings.idleSeconds;
    next.alwaysOn = settings.alwaysOn;
    next.preferredDeviceUID = settings.deviceUID;
    capture->configure(std::move(next));
    // Closes when the device changed or always-on was switched off. Same device, always-on going
    // from true to false: close. From false to true: no close, and warmUp() below opens the
    // microphone. A change of idleSeconds alone closes nothing.
    if (!sameDevice || (wasAlwaysOn && !(settings.alwaysOn && sameDevice))) {
        // A take in progress keeps its microphone: the close (and an always-on reopen) waits for it.
        capture->cancelIdleClose();
        capture->closeMicAfterTake();
    }
    if (settings.alwaysOn && !capture->recording()) {
        try {
            capture->warmUp();
        } catch (const std::exception& error) {
            // The next take opens the microphone again.
            logStamped("could not keep the microphone open: "s + error.what());
        }
    }
}

void RunAgent::downloadAgain(MenuBarController* menuBar, const std::function<bool(const TranscriptionModel&)>& isDownloaded)
{
    ModelUpkeep::downloadAgain(menuBar, isDownloaded);
}

// --- Start-up bookkeeping ---------------------------------------------------------------------------------

void RunAgent::noteOnboarded(bool allGranted) { ui::OnboardingView::noteOnboarded(allGranted); }

std::string RunAgent::startupSummary(const Run::Settings& settings, const TranscriptionModel& model, platform::AudioHardware& audio)
{
    std::string microphone = "default mic";
    // A named device that is not present leaves the text at "default mic", although deviceUID
    // still holds its name. The summary shows what was found at the start and changes no setting.
    if (settings.deviceUID) {
        AudioDevices devices(audio);
        if (auto device = devices.find(*settings.deviceUID, devices.inputs()))
            microphone = device->name;
    }
    std::string policy;
    // Always-on wins, and the idle time is then not looked at. An idle time of 0 gives the last
    // wording.
    if (settings.alwaysOn)
        policy = "mic: always on";
    else if (settings.idleSeconds > 0)
        // As set: half a second is "0.5s", not a rounded "0s" (the shortest text that reads back).
        policy = fmt::format("mic: opens on demand, closes after {}s idle", settings.idleSeconds);
    else
        policy = "mic: opens only during a take";
    return "listening on " + settings.key.name + " hold · " + microphone + " · " + policy + " · model: " + model.id
        + " · ^C to quit\n";
}

} // namespace velmot
