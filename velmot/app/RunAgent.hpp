#pragma once

#include "velmot/app/Run.hpp"
#include "velmot/audio/AudioCapture.hpp"
#include "velmot/health/Banners.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/health/Notifications.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TapLife.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/models/DownloadRetry.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/ModelRetry.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/take/Absence.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/ui/model/HubPane.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot {

namespace ui {
    class OnboardingWindowController;
}

class RunAgent;

// The agent as what is made before it reaches it: the agent points it at itself as it is made;
// before that and once the agent is gone it reaches nothing.
struct RunAgentReach {
    std::weak_ptr<RunAgent*> agent;
};

// What the agent needs from its neighbours that land later, each with its least stand-in.
struct RunNeighbours {
    // The welcome window, shown at launch while onboarding is needed and from the menu's Finish
    // Setting Up row. Nothing: a stand-in that shows no window and closes at once.
    ui::OnboardingWindowController* welcome = nullptr;
    // The settings window at a pane (nothing: the pane shown last), opened by the menu bar; the
    // stand-in opens none.
    std::function<void(MenuBarController&, std::optional<HubPane>)> openHub = [](MenuBarController&, std::optional<HubPane>) { };
    // Adds the front app's selected text to the vocabulary and reports the outcome sentence.
    // Nothing: VocabularyAddition on the agent's platform and the vocabulary file in use.
    std::function<void(std::function<void(const std::string&)> report)> addSelection;
    // The agent, for what is made before it; the agent points it at itself.
    std::shared_ptr<RunAgentReach> reach = std::make_shared<RunAgentReach>();
    // The updater, made with `RunAgent::updaterCallbacks(reach)` and started once by the agent.
    // Nothing: one whose framework did not start, whose launchd helpers only record.
    std::shared_ptr<Updater> updater;
    // The status item's width.
    double glyphWidth = 22;
    // The overlay's window and the measure of the fonts it draws with; the stand-in keeps no
    // window and measures with the platform's measure.
    ui::RecordingOverlay::PanelFactory overlayPanel;
    const platform::TextMeasure* overlayMeasure = nullptr;
    // Told once the menu bar exists, so that its status item can draw the menu's views.
    std::function<void(MenuBarController&)> menuBarMade = [](MenuBarController&) { };
    // A line for the log as the agent starts (whether it shows on a display); none when empty.
    std::string startLine;
    // Told once the agent's own handlers take SIGINT and SIGTERM, before it starts any work that a
    // signal must stop rather than cut off (the launch model move).
    std::function<void()> signalsTaken = [] { };
    // Told, as the agent starts, what the launch's check of the login item found, for the note
    // the settings window's General pane shows.
    std::function<void(const LoginItem::Repair&)> loginItemChecked = [](const LoginItem::Repair&) { };
};

// The running agent: every long-lived component, made in a fixed order and wired with the
// closures through which it reaches the others. The closures hold the menu bar, the hotkey
// monitor, the capture, the overlay and the take session weakly (a gone target does nothing or
// answers its neutral value), Health, the transcriber holder and the model retry strongly.
// Main sequence. Its rooms: RunAgentEngines.cpp, RunAgentUpdates.cpp, RunAgentTakes.cpp,
// RunAgentAbsence.cpp (sleep, screen lock, user switch) and RunAgentHealthTicks.cpp; the start and
// its phases, and the menu's callbacks, are in RunAgent.cpp.
class RunAgent {
public:
    struct Launch {
        Run::Options options;
        Run::Settings settings;
        Run::ResolvedModel model;
        // What the launch's check of the login item found.
        LoginItem::Repair loginItem = LoginItem::Repair::fine();
    };

    RunAgent(platform::Platform& platform, Launch launch, RunNeighbours neighbours, std::ostream& err);
    ~RunAgent();
    RunAgent(const RunAgent&) = delete;
    RunAgent& operator=(const RunAgent&) = delete;

    // Takes SIGINT and SIGTERM, makes and wires everything, arms the key (or explains what is
    // missing), starts the health checks, and prints the start-up summary. The caller then runs the
    // main loop, which ends when the application terminates.
    void start();

    // The shutdown path of SIGINT and SIGTERM.
    void shutDown();

    // --- The pieces, for the wiring and its tests ------------------------------------------------
    // "listening on Fn hold · default mic · mic: ... · model: ... · ^C to quit\n"
    static std::string startupSummary(
        const Run::Settings& settings, const TranscriptionModel& model, platform::AudioHardware& audio);
    // Marks a person who granted everything as onboarded, unless the welcome flow is under way.
    static void noteOnboarded(bool allGranted);
    // The settings the person changed in the menu, applied to the running monitor and capture.
    static void apply(const MenuBarController::Settings& settings, HotkeyMonitor* monitor, AudioCapture* capture);
    // The network came back: a model whose download failed is chosen again, which downloads it.
    static void downloadAgain(MenuBarController* menuBar, const std::function<bool(const TranscriptionModel&)>& isDownloaded);
    // What the updater tells the agent and asks of it, through `reach`: a version found retitles
    // the menu and announces itself once the menu bar is made; the take in flight keeps the agent
    // busy and is what an update cuts short.
    static Updater::Callbacks updaterCallbacks(std::shared_ptr<const RunAgentReach> reach);
    // A click on one of the agent's notifications.
    static void notificationAction(const std::string& action, const std::string& category, MenuBarController* menuBar,
        RunNeighbours& neighbours);

    // --- Reads ------------------------------------------------------------------------------------
    MenuBarController* menuBar() { return menuBar_.get(); }
    HotkeyMonitor* monitor() { return monitor_.get(); }
    AudioCapture* capture() { return capture_.get(); }
    TakeSession* take() { return take_.get(); }
    ui::RecordingOverlay* overlay() { return overlay_.get(); }
    Health& health() { return *health_; }
    TranscriberHolder& holder() { return *holder_; }
    const TapLife& tapLife() const { return *tapLife_; }
    ModelRetry& retry() { return *retry_; }
    Updater& updater() { return *neighbours_.updater; }
    // Runs one minute upkeep now.
    void minuteUpkeep();
    // The closures of the push-to-talk arming.
    bool armHotkey();
    void armOrExplain();

private:
    struct Lines;

    void say(std::string_view line) const;
    void stamp(std::string_view line) const;
    bool trusted() const;
    bool inputGranted() const;
    bool busy() const;
    std::optional<LatchKey> latchSetting(const Hotkey& key) const;

    // The phases of start(), in their order; each wires what it makes to what came before.
    void makeEngines();
    void makeHealth();
    // Marks the person onboarded when everything is granted; true while the welcome window is needed.
    bool noteOnboarding();
    void makeHotkeyMonitor();
    void makeCapture();
    void makeOverlay();
    void makeMenuBar();
    void downloadAgainWhenOnline();
    void reopenOnRelaunch();
    void showHealthInMenu();
    void wireNotificationClicks();
    void makeTakeSession();
    void shutDownOnSignals();
    void closeMicOnTerminate();

    void stopWorkOnTerminate();
    void warmUpAtLaunch();
    void switchModel(const TranscriptionModel& model);
    void clearUnknownModel();
    void announceUpdate(const std::string& version);
    void noteLastInstall();
    // What the menu bar calls on the agent; handed to it as it is made.
    MenuBarController::Actions menuActions();
    void wireLockedTakes();
    // Start or Stop Dictation from the menu: a locked take, as a latched key makes.
    void dictateFromMenu(bool start);
    void lockHandler();
    void watchAbsence();
    void absent(const std::string& name);
    void settleNotices();
    void firstLaunch(bool welcomeNeeded);
    bool welcomeNeeded() const;
    bool welcomeVisible() const;
    // Whether the welcome window is open, on the screen or minimised away.
    bool welcomeOpen() const;
    void raiseWelcome();
    void finishSetup();
    void requestMicrophoneAccess(bool ask);
    void startHealthChecks();
    void tick();

    platform::Platform& platform_;
    Launch launch_;
    RunNeighbours neighbours_;
    std::ostream& err_;
    std::unique_ptr<icu::TimeZone> zone_;

    // The agent's stop, requested when it terminates; every engine it makes takes it.
    std::stop_source stop_;
    std::shared_ptr<ModelMove::AtLaunch> move_;
    std::optional<TranscriberEngines> engines_;
    std::shared_ptr<TranscriberHolder> holder_;
    std::unique_ptr<AlertLedger> ledger_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<Banners> banners_;
    std::shared_ptr<Health> health_;
    std::unique_ptr<TranscriptRecall> recall_;
    std::shared_ptr<HotkeyMonitor> monitor_;
    std::shared_ptr<AudioCapture> capture_;
    std::shared_ptr<ui::RecordingOverlay> overlay_;
    std::shared_ptr<MenuBarController> menuBar_;
    std::unique_ptr<DownloadRetry> downloadRetry_;
    std::shared_ptr<TakeSession> take_;
    std::shared_ptr<TapLife> tapLife_ = std::make_shared<TapLife>();
    std::shared_ptr<ModelRetry> retry_ = std::make_shared<ModelRetry>();
    std::unique_ptr<DoctorReport> doctor_;
    std::unique_ptr<RecordingLaunchSupport> standInLaunch_;

    bool armingDecided_ = false;
    // Set by showHealthInMenu: from then on each change of Health's problems reaches the menu.
    bool healthInMenu_ = false;
    AwayClock away_;
    std::optional<std::string> secureHolder_;
    std::vector<platform::Subscription> observers_;
    std::optional<platform::RepeatingTimer> healthTimer_;
    platform::Subscription interrupt_;
    platform::Subscription terminate_;
    // Last: closures posted for later hold it weakly.
    std::shared_ptr<RunAgent*> self_ = std::make_shared<RunAgent*>(this);
};

} // namespace velmot
