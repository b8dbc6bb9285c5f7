#include "velmot/app/RunAgent.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/lifecycle/LaunchLink.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"

#include <csignal>
#include <fmt/format.h>
#include <limits>
#include <ostream>

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

namespace {

constexpr std::string_view kUpdateCategory = "velmot.update";
constexpr std::string_view kUpdateFailedCategory = "velmot.update-failed";
constexpr std::string_view kDidBecomeActive = platform::names::applicationDidBecomeActive;
constexpr double kSettleSeconds = 121;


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
    if (!neighbours_.updater) {
        standInLaunch_ = std::make_unique<RecordingLaunchSupport>();
        neighbours_.updater = std::make_shared<Updater>(
            Updater::Facilities { platform_, *standInLaunch_, nullptr, UpdateAttempt::url(platform::Environment::home()) },
            err_);
    }
}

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
    Config::useClock(nullptr);
}

// One piece, so that a line from another thread never lands inside it.
void RunAgent::say(std::string_view line) const { err_ << (std::string(line) + '\n') << std::flush; }

void RunAgent::stamp(std::string_view line) const { logStamped(line); }

bool RunAgent::trusted() const { return platform_.permissions.accessibilityTrusted(false); }

bool RunAgent::inputGranted() const { return platform_.permissions.inputMonitoring() == platform::HidAccess::granted; }

bool RunAgent::busy() const
{
    bool recording = capture_ && capture_->recording();
    bool landing = take_ && take_->landing() >= 1;
    bool borrowed = recall_ && recall_->ledger().restore.has_value();
    return recording || landing || borrowed;
}

std::optional<LatchKey> RunAgent::latchSetting(const Hotkey& key) const
{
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

    // The agent's handlers take the signals before it starts work that a signal must stop: a
    // signal from here on waits for the loop, which ends that work through the agent's stop.
    shutDownOnSignals();
    neighbours_.signalsTaken();
    stopWorkOnTerminate();
    // The move of legacy model folders starts now; loads wait for it.
    makeEngines();
    platform_.application.setActivationPolicy(platform::ActivationPolicy::accessory);
    makeHealth();
    bool welcomeNeeded = noteOnboarding();
    neighbours_.updater->start();
    makeHotkeyMonitor();
    makeCapture();
    makeOverlay();
    makeMenuBar();
    showUpdatesFound();
    noteLastInstall();
    warmUpAtLaunch();
    downloadAgainWhenOnline();
    reopenOnRelaunch();
    showHealthInMenu();
    wireNotificationClicks();
    makeTakeSession();
    wireLockedTakes();
    wireTakeInterruptions();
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
    health_ = std::make_shared<Health>(
        *ledger_, [&clock = platform.clock] { return clock.wallNow(); }, bannerAlert(*banners_, *notifications_),
        bannerWithdraw(*banners_, *notifications_), *zone_);
    neighbours_.updater->ledger = { [ledger = ledger_.get()](const std::string& key) { return ledger->last(key); },
        [ledger = ledger_.get()](const std::string& key, AlertLedger::Date date) { ledger->record(key, date); } };
    health_->asked = platform.clock.wallNow();
    health_->onboardingVisible = [self] {
        auto agent = self.lock();
        return agent && (*agent)->welcomeVisible();
    };
    health_->notificationsUndecided = [notifications = notifications_.get()] { return notifications->undecided(); };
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
    monitor_ = std::make_shared<HotkeyMonitor>(HotkeyMonitor::Facilities(platform_), settings.key, latchSetting(settings.key),
        launch_.options.debugHotkey, err_);
}

void RunAgent::makeCapture()
{
    const auto& settings = launch_.settings;
    capture_ = std::make_shared<AudioCapture>(AudioCapture::Facilities(platform_));
    std::weak_ptr<AudioCapture> capture = capture_;
    banners_->micOpen = [capture] {
        auto alive = capture.lock();
        return alive && alive->recording();
    };
    capture_->debug = launch_.options.debugHotkey;
    capture_->preferredDeviceUID = settings.deviceUID;
    capture_->idleSeconds = settings.idleSeconds;
    capture_->alwaysOn = settings.alwaysOn;
    try {
        capture_->warmUp();
    } catch (const std::exception& error) {
        say("could not open the microphone: "s + error.what());
    }
}

void RunAgent::makeOverlay()
{
    if (launch_.options.noOverlay)
        return;
    overlay_ = std::make_shared<ui::RecordingOverlay>(platform_, neighbours_.overlayPanel, neighbours_.overlayMeasure);
    std::weak_ptr<ui::RecordingOverlay> overlay = overlay_;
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
    auto openHub = [opener, open = neighbours_.openHub](std::optional<HubPane> pane) {
        if (auto menu = opener->lock())
            open(*menu, pane);
    };
    MenuBarController::Windows windows { openHub, [self] {
                                            auto agent = self.lock();
                                            return agent && (*agent)->welcomeVisible();
                                        } };
    recall_ = std::make_unique<TranscriptRecall>(platform.pasteboards.general(), platform.runLoop, platform.appCenter);
    menuBar_ = std::make_shared<MenuBarController>(menuSettings, platform,
        platform.application.statusBarAvailable() ? &platform.statusBar : nullptr, neighbours_.glyphWidth, windows,
        menuActions());
    *opener = menuBar_;
    neighbours_.menuBarMade(*menuBar_);
}

void RunAgent::showUpdatesFound()
{
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    neighbours_.updater->onUpdateFound = [menuBar](const std::string& version) {
        if (auto menu = menuBar.lock())
            menu->updateItem().setTitle("Update to " + version + "…");
    };
    neighbours_.updater->onUpdateNews = [self](const std::string& version) {
        if (auto agent = self.lock())
            (*agent)->announceUpdate(version);
    };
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
    for (auto& kept : LaunchLink::listen(platform_.application, platform_.appCenter, platform_.distributedCenter, [menuBar] {
             if (auto menu = menuBar.lock())
                 menu->reopen();
         }))
        observers_.push_back(std::move(kept));
}

void RunAgent::showHealthInMenu()
{
    std::weak_ptr<Health> healthWeak = health_;
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    health_->onChange = [healthWeak, menuBar] {
        auto health = healthWeak.lock();
        auto menu = menuBar.lock();
        if (!health || !menu)
            return;
        menu->setHealthProblems(health->problems);
    };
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
    take_ = std::make_shared<TakeSession>(*capture_, *holder_, *menuBar_, overlay_.get(), launch_.settings.take, *health_,
        TakeSession::Facilities { platform, *recall_, banners_.get(),
            [notifications = notifications_.get()](const BannerHold::Banner& banner) { notifications->postBanner(banner); } },
        TakeSession::Lines { [this](std::string_view line) { say(line); }, [this](std::string_view line) { stamp(line); } });
}

void RunAgent::wireTakeInterruptions()
{
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<TakeSession> take = take_;
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    std::weak_ptr<AudioCapture> capture = capture_;
    // An update waits for an idle agent, or cuts the take short when it must go on.
    neighbours_.updater->isBusy = [self] {
        auto agent = self.lock();
        return agent && (*agent)->take_ && (*agent)->busy();
    };
    neighbours_.updater->interruptTake = [take, monitor] {
        if (auto session = take.lock())
            session->interrupt(std::numeric_limits<double>::infinity());
        if (auto keys = monitor.lock())
            keys->reset();
    };
    // A chord pressed with the key abandons the take; other modifiers reach the rephraser.
    monitor_->onChord = [take] {
        if (auto session = take.lock())
            session->abandon();
    };
    monitor_->onFlags = [take, capture](uint64_t flags) {
        auto session = take.lock();
        auto mic = capture.lock();
        if (session && mic && mic->recording())
            session->rephraser().flagsChanged(flags);
    };
}

void RunAgent::shutDownOnSignals()
{
    // The loop reads SIGINT and SIGTERM; their default action never runs.
    std::weak_ptr<RunAgent*> self = self_;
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
                mic->cancelIdleClose();
                mic->closeMic();
            }
        }));
}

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

// --- Engines and models ---------------------------------------------------------------------------

void RunAgent::makeEngines()
{
    auto& platform = platform_;
    auto move = std::make_shared<ModelMove::AtLaunch>(
        ModelMove(platform::Environment::home(), platform.fileSystem), platform.pool, stop_.get_token());
    move->touch();
    engines_.emplace(TranscriberEngines { platform.parakeet, platform.whisper, platform.fileSystem, platform.clock,
        [move] { move->wait(); }, {}, [&platform] { return OMLX::link(platform.http, platform.keychain); },
        stop_.get_token() });
    move_ = move;
    holder_ = std::make_shared<TranscriberHolder>(
        TranscriberFactory::make(launch_.model.model, *engines_), launch_.model.model.id);
}

void RunAgent::warmUpAtLaunch()
{
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    std::weak_ptr<RunAgent*> self = self_;
    auto& loop = platform_.runLoop;
    auto engines = *engines_;
    auto transcriber = holder_->current();
    auto model = launch_.model.model;
    platform_.pool.post([engines, transcriber, model, menuBar, self, &loop] {
        engines.waitForModelMove();
        if (engines.stop.stop_requested())
            return;
        auto shortfall = ModelSpace::shortfall(
            model, ParakeetTranscriber::quarvelinModels(), ModelSpace::freeSpace(engines.files), engines.parakeet);
        loop.post([menuBar, model, shortfall] {
            auto menu = menuBar.lock();
            if (!menu)
                return;
            menu->setModelLoading(model);
            if (shortfall)
                menu->setModel(model.id, shortfall);
        });
        if (shortfall)
            return;
        std::optional<std::string> failure;
        std::string description;
        try {
            transcriber->warmUp();
        } catch (const std::exception& error) {
            failure = ModelFailure::text(error);
            description = error.what();
        }
        // A warm-up the agent's end cut short is not told.
        if (engines.stop.stop_requested())
            return;
        loop.post([menuBar, self, model, failure, description] {
            if (failure)
                if (auto agent = self.lock())
                    (*agent)->say("model " + model.id + " failed to load: " + description);
            if (auto menu = menuBar.lock())
                menu->setModel(model.id, failure);
        });
    });
}

void RunAgent::switchModel(const TranscriptionModel& chosen)
{
    auto shortfall = ModelSpace::shortfall(chosen, ParakeetTranscriber::quarvelinModels(),
        ModelSpace::freeSpace(platform_.fileSystem), platform_.parakeet);
    if (shortfall) {
        if (menuBar_)
            menuBar_->setModel(holder_->modelID(), shortfall);
        clearUnknownModel();
        return;
    }
    std::weak_ptr<MenuBarController> menuBar = menuBar_;
    std::weak_ptr<RunAgent*> self = self_;
    auto& loop = platform_.runLoop;
    auto engines = *engines_;
    auto holder = holder_;
    platform_.pool.post([engines, holder, chosen, menuBar, self, &loop] {
        std::optional<std::string> failure;
        std::string description;
        try {
            auto transcriber = TranscriberFactory::make(chosen, engines);
            transcriber->warmUp();
            // Takes go on with the old engine until the new one is ready.
            holder->replace(transcriber, chosen.id);
        } catch (const std::exception& error) {
            failure = ModelFailure::text(error);
            description = error.what();
        }
        if (engines.stop.stop_requested())
            return;
        loop.post([menuBar, self, holder, chosen, failure, description] {
            auto agent = self.lock();
            if (failure && agent)
                (*agent)->say("model " + chosen.id + " failed to load: " + description);
            if (auto menu = menuBar.lock())
                menu->setModel(failure ? holder->modelID() : chosen.id, failure);
            if (agent)
                (*agent)->clearUnknownModel();
        });
    });
}

void RunAgent::clearUnknownModel() { ModelUpkeep::clearUnknownModel(*health_); }

// --- Updates -------------------------------------------------------------------------------------

void RunAgent::announceUpdate(const std::string& version)
{
    BannerHold::Banner banner { "Velmot " + version + " is available",
        "Click to install it, or choose \u201CUpdate to " + version + "\u201D from the Velmot menu.",
        std::string(kUpdateCategory), std::string(kUpdateCategory) };
    if (banners_->wait(banner))
        stamp("notification held until the take's microphone closes: " + banner.title);
    else
        notifications_->postBanner(banner);
}

void RunAgent::noteLastInstall()
{
    auto build = platform_.bundle.info("CFBundleVersion");
    std::string running = build.get<std::string>() ? *build.get<std::string>() : "0";
    auto url = UpdateAttempt::url(platform::Environment::home());
    auto record = UpdateAttempt::read(url);
    switch (UpdateAttempt::verdict(record, running, platform_.clock.wallNow())) {
    case UpdateAttempt::Verdict::none:
        return;
    case UpdateAttempt::Verdict::clear:
        UpdateAttempt::clear(url);
        return;
    case UpdateAttempt::Verdict::show:
        menuBar_->setFailedUpdate(record);
        return;
    case UpdateAttempt::Verdict::announce:
        break;
    }
    record->announced = true;
    record->write(url);
    menuBar_->setFailedUpdate(record);
    stamp("update: " + record->version + " did not install — this is still " + running);
    BannerHold::Banner banner { "Velmot couldn't install " + record->version,
        "Something on this Mac stopped the update. Click to download it, then drag Velmot into Applications.",
        std::string(kUpdateFailedCategory), std::string(kUpdateFailedCategory) };
    std::weak_ptr<RunAgent*> self = self_;
    platform_.runLoop.postDelayed(Seconds(2.0), platform::ClockKind::uptime, [self, banner] {
        auto agent = self.lock();
        if (!agent)
            return;
        if ((*agent)->banners_->wait(banner))
            (*agent)->stamp("notification held until the take's microphone closes: " + banner.title);
        else
            (*agent)->notifications_->postBanner(banner);
    });
}

void RunAgent::notificationAction(
    const std::string& action, const std::string& category, MenuBarController* menuBar, RunNeighbours& neighbours)
{
    if (action == Notifications::kOpenMicCheckAction) {
        if (menuBar)
            menuBar->openMicCheck();
    }
    if (action != platform::UserNotifications::kDefaultActionId)
        return;
    if (category == kUpdateCategory)
        neighbours.updater->checkForUpdates();
    else if (category == kUpdateFailedCategory && menuBar)
        menuBar->takeFailedUpdate();
}

// --- The menu's callbacks ------------------------------------------------------------------------------

MenuBarController::Actions RunAgent::menuActions()
{
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    std::weak_ptr<AudioCapture> capture = capture_;
    auto& loop = platform_.runLoop;
    auto& clock = platform_.clock;
    MenuBarController::Actions menu;

    menu.onRecordHotkey = [monitor, &loop](std::function<void(const HotkeyCaptured&)> completion) {
        if (auto keys = monitor.lock())
            keys->setOnCapture([completion, &loop](const HotkeyCaptured& captured) {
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
        if (Config::value(SettingsKey::stickyHold)) {
            auto stored = Config::stringValue(SettingsKey::latchKey.key);
            latch = LatchKey::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, settings.hotkey);
        }
        monitor->setLatch(latch);
    }
    if (!capture)
        return;
    bool sameDevice = capture->preferredDeviceUID == settings.deviceUID;
    bool wasAlwaysOn = capture->alwaysOn;
    capture->preferredDeviceUID = settings.deviceUID;
    capture->idleSeconds = settings.idleSeconds;
    capture->alwaysOn = settings.alwaysOn;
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

// --- Takes ---------------------------------------------------------------------------------------

void RunAgent::lockHandler()
{
    if (!capture_ || !take_ || !monitor_)
        return;
    if (capture_->recording()) {
        if (menuBar_) {
            menuBar_->setTakeState({ true, false, false });
            menuBar_->setTakeState({ true, false, true });
        }
        take_->enterHandsFree();
        return;
    }
    if (monitor_->mode() == HotkeyMonitor::Mode::locked)
        monitor_->reset();
}

void RunAgent::wireLockedTakes()
{
    std::weak_ptr<RunAgent*> self = self_;
    std::weak_ptr<HotkeyMonitor> monitor = monitor_;
    auto& clock = platform_.clock;

    monitor_->onLock = [self] {
        if (auto agent = self.lock())
            (*agent)->lockHandler();
    };
    monitor_->readSticky(clock.uptime());
    observers_.push_back(platform_.appCenter.observe(std::string(kDidBecomeActive), nullptr,
        [monitor, &clock](const platform::Notification&) {
            if (auto keys = monitor.lock())
                keys->readSticky(clock.uptime());
        }));
}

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
        lockHandler();
        return;
    }
    if (keys.mode() == HotkeyMonitor::Mode::locked)
        keys.reset();
    take_->finish();
}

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
                say("failed to register hotkey tap: "s + error.what());
                return false;
            }
        });
}

void RunAgent::armOrExplain()
{
    bool needed = welcomeNeeded();
    if (!needed || (trusted() && inputGranted())) {
        if (armHotkey()) {
            if (menuBar_)
                menuBar_->clearBlocked();
            requestMicrophoneAccess(!needed);
            return;
        }
    }
    say("run `velmot setup` to configure permissions.");
    if (menuBar_) {
        menuBar_->setBlocked(inputGranted() ? Blocked::accessibility : Blocked::inputMonitoring);
    }
    requestMicrophoneAccess(!needed);
}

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

void RunAgent::raiseWelcome()
{
    if (neighbours_.welcome)
        neighbours_.welcome->raise();
}

void RunAgent::finishSetup()
{
    if (!menuBar_)
        return;
    std::weak_ptr<RunAgent*> self = self_;
    auto onClose = [self] {
        auto agent = self.lock();
        if (!agent)
            return;
        (*agent)->armOrExplain();
        (*agent)->settleNotices();
        (*agent)->health_->releaseDeferred();
    };
    if (!neighbours_.welcome) {
        onClose();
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

// --- Sleep, lock and user switch -------------------------------------------------------------------

void RunAgent::watchAbsence()
{
    std::weak_ptr<RunAgent*> self = self_;
    auto observe = [&](platform::NotificationCenter& centre, std::string_view name) {
        observers_.push_back(centre.observe(std::string(name), nullptr, [self](const platform::Notification& n) {
            if (auto agent = self.lock())
                (*agent)->absent(n.name);
        }));
    };
    for (auto name : { platform::names::workspaceWillSleep, platform::names::sessionDidResignActive, platform::names::workspaceDidWake, platform::names::sessionDidBecomeActive })
        observe(platform_.workspaceCenter, name);
    for (auto name : { platform::names::screenIsLocked, platform::names::screenIsUnlocked })
        observe(platform_.distributedCenter, name);
}

void RunAgent::absent(const std::string& name)
{
    double now = platform_.clock.uptime().count();
    recall_->onScreen().note(name, now);
    auto absence = absenceFrom(name);
    if (!absence || !monitor_ || !take_)
        return;
    auto flags = [this] { return platform_.keyboard.modifierFlags(platform::FlagsState::combinedSession); };
    auto cut = away_.interruption(*absence, now,
        { take_->pressBegan(), [&] { return monitor_->resync(flags()).has_value(); }, [this] { return busy(); },
            [this] { return monitor_->mode() == HotkeyMonitor::Mode::locked; } });
    if (!cut)
        return;
    if (cut->inFlight)
        stamp(std::string(absenceName(*absence)) + ": the take in flight is interrupted");
    take_->interrupt(cut->cutOff);
    monitor_->reset();
}

// --- Health ticks --------------------------------------------------------------------------------------

void RunAgent::startHealthChecks()
{
    doctor_ = std::make_unique<DoctorReport>(DoctorSystem { platform_, {} });
    auto home = platform::Environment::home();
    auto beat = Heartbeat::read(Heartbeat::url(home));
    if (auto notice = Heartbeat::uncleanExit(beat, Heartbeat::bootTime(platform_.clock), *zone_)) {
        stamp("previous run ended unexpectedly");
        std::weak_ptr<Health> health = health_;
        platform_.runLoop.postDelayed(Seconds(2.0), platform::ClockKind::uptime, [health, notice = *notice] {
            if (auto alive = health.lock())
                alive->notify("Velmot stopped unexpectedly", notice);
        });
    }
    tick();
    std::weak_ptr<RunAgent*> self = self_;
    healthTimer_ = platform_.runLoop.repeating(Seconds(60), Seconds(6), [self] {
        if (auto agent = self.lock())
            (*agent)->tick();
    });
    observers_.push_back(platform_.workspaceCenter.observe(std::string(platform::names::workspaceDidWake), nullptr, [self](const platform::Notification&) {
        if (auto agent = self.lock())
            (*agent)->tick();
    }));
    observers_.push_back(platform_.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [&clock = platform_.clock, url = Heartbeat::url(home)](const platform::Notification&) {
            Heartbeat::write({ clock.wallNow(), true }, url);
        }));
}

void RunAgent::tick()
{
    std::weak_ptr<Health> healthWeak = health_;
    notifications_->refresh([healthWeak] {
        if (auto alive = healthWeak.lock())
            alive->releaseDeferred();
    });
    auto& health = *health_;
    const auto& key = launch_.settings.key;
    for (const auto& check : { doctor_->checkMicrophone(key), doctor_->checkAccessibility(), doctor_->checkInputMonitoring() }) {
        auto wording = DoctorReport::appWording(check.name);
        if (!wording)
            continue;
        std::string id = "doctor." + check.name;
        if (check.status.kind == CheckStatus::Kind::fail)
            health.report(id, wording->title, std::nullopt, wording->detail);
        else
            health.clear(id, wording->resolved);
    }

    auto holder = SecureInput::holderName(platform_.session, platform_.workspace);
    auto verdict = DoctorReport::secureInputVerdict(holder, platform_.session.sessionDictionary());
    switch (verdict.kind) {
    case DoctorReport::SecureInputVerdict::Kind::skip:
        secureHolder_.reset();
        break;
    case DoctorReport::SecureInputVerdict::Kind::clear:
        secureHolder_.reset();
        health.clear("doctor.secure input", "secure input is off again");
        health.clear("take.secureInput", "secure input is off again");
        break;
    case DoctorReport::SecureInputVerdict::Kind::held:
        if (secureHolder_ == verdict.holder) {
            auto wording = DoctorReport::secureInputWording(verdict.holder);
            health.report("doctor.secure input", wording.title, std::nullopt, wording.detail);
        }
        secureHolder_ = verdict.holder;
        break;
    }

    if (Config::isUnreadable()) {
        // A file whose bytes cannot be read at all (a FIFO, a device, one too large) has no
        // mistake to fix and no copy beside it: the detail says what is there instead.
        auto problem = Config::readProblem();
        health.report("config.unreadable", "Velmot can't read its settings file", std::nullopt,
            problem ? Config::path().string() + " cannot be read: " + *problem
                    + ", so Velmot is using its built-in settings and won't change it. Make it a readable "
                      "settings file, or delete it to start again."
                    : "Something in " + Config::path().string()
                    + " isn't right, so Velmot is using its built-in settings and won't change the file. A copy is "
                      "kept beside it. Fix the mistake, or delete the file to start again.");
    } else
        health.clear("config.unreadable", std::nullopt);

    health.releaseDeferred();
    Heartbeat::write({ platform_.clock.wallNow(), false }, Heartbeat::url(platform::Environment::home()));
    minuteUpkeep();
}

void RunAgent::minuteUpkeep()
{
    auto now = platform_.clock.wallNow();
    // A failed model whose weights are here is tried again, with a back-off.
    if (menuBar_) {
        auto [current, id] = holder_->pair();
        if (auto model = retry_->due(menuBar_->model(), id, now, [](const TranscriptionModel& m) { return m.isDownloaded(); })) {
            menuBar_->setModelLoading(*model);
            std::weak_ptr<MenuBarController> menuBar = menuBar_;
            std::weak_ptr<ModelRetry> retry = retry_;
            auto& loop = platform_.runLoop;
            platform_.pool.post([transcriber = current, model = *model, menuBar, retry, &loop, stop = stop_.get_token()] {
                std::optional<std::string> failure;
                try {
                    transcriber->warmUp();
                } catch (const std::exception& error) {
                    failure = ModelFailure::text(error);
                }
                if (stop.stop_requested())
                    return;
                loop.post([menuBar, retry, model, failure] {
                    auto menu = menuBar.lock();
                    if (!menu || menu->model().loading() != model.id)
                        return;
                    menu->setModel(model.id, failure);
                    if (!failure)
                        if (auto backoff = retry.lock())
                            backoff->succeeded();
                });
            });
        }
    }
    // The Fn key's system use, as the Fn row shows it.
    if (menuBar_) {
        auto usage = doctor_->fnUsage();
        if (usage != menuBar_->fnUsage()) {
            menuBar_->setFnUsage(usage);
        }
    }
    // Sticky Keys read afresh, an old transcript let go, the vocabulary read ahead of the next take.
    if (monitor_)
        monitor_->readSticky(platform_.clock.uptime());
    TranscriptRecall::expire(now);
    VocabularyCache::prepare(VocabularyCorrector::resolvedURL(), platform_.pool);

    // The tap is made again while the agent is idle; not before the first launch decided how
    // the key is armed (the move alert may yet quit the app).
    if (!armingDecided_)
        return;
    bool missing = !trusted() || !inputGranted();
    bool quiet = !busy() && (!monitor_ || monitor_->mode() != HotkeyMonitor::Mode::locked);
    switch (tapLife_->checked(quiet, missing, [this] { return armHotkey(); })) {
    case TapLife::Upkeep::untouched:
    case TapLife::Upkeep::marked:
    case TapLife::Upkeep::rebuilt:
        break;
    case TapLife::Upkeep::back:
        stamp("permission back — the hotkey tap is made again");
        if (menuBar_)
            menuBar_->clearBlocked();
        break;
    case TapLife::Upkeep::stillLost:
        stamp("permission back, but the hotkey tap could not be made — trying again at the next check");
        if (menuBar_) {
            menuBar_->setBlocked(inputGranted() ? Blocked::accessibility : Blocked::inputMonitoring);
        }
        break;
    }
}

// --- Start-up bookkeeping ---------------------------------------------------------------------------------

void RunAgent::noteOnboarded(bool allGranted) { ui::OnboardingView::noteOnboarded(allGranted); }

std::string RunAgent::startupSummary(const Run::Settings& settings, const TranscriptionModel& model, platform::AudioHardware& audio)
{
    std::string microphone = "default mic";
    if (settings.deviceUID) {
        AudioDevices devices(audio);
        if (auto device = devices.find(*settings.deviceUID, devices.inputs()))
            microphone = device->name;
    }
    std::string policy;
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
