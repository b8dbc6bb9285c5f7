#pragma once

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/sim/ManualClock.hpp"
#include "velmot/platform/sim/SimLanguageModel.hpp"
#include "velmot/platform/sim/ManualRunLoop.hpp"
#include "velmot/platform/sim/SimAccessibility.hpp"
#include "velmot/platform/sim/SimApplication.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimFileSystem.hpp"
#include "velmot/platform/sim/SimHotKeys.hpp"
#include "velmot/platform/sim/SimAudio.hpp"
#include "velmot/platform/sim/SimBundle.hpp"
#include "velmot/platform/sim/SimKeyboard.hpp"
#include "velmot/platform/sim/SimNetwork.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimKeychain.hpp"
#include "velmot/platform/sim/SimPermissions.hpp"
#include "velmot/platform/sim/SimPreferences.hpp"
#include "velmot/platform/sim/SimProcessInfo.hpp"
#include "velmot/platform/sim/SimScreens.hpp"
#include "velmot/platform/sim/SimSession.hpp"
#include "velmot/platform/sim/SimWorkspace.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"
#include "velmot/platform/sim/SimStatusBar.hpp"
#include "velmot/platform/sim/SimUserDefaults.hpp"
#include "velmot/platform/sim/SimUserNotifications.hpp"

#include <filesystem>
#include <optional>

namespace velmot::platform::sim {

struct SimOptions {
    std::string zone = "UTC";
    std::chrono::system_clock::time_point wallStart { ManualClock::kDefaultWallStart };
    Seconds uptimeStart { 5000 };
    // HOME and the XDG folders point into a fresh 0700 folder for the life of the environment.
    bool temporaryHome = true;
};

// A temporary home folder, with HOME, the XDG folders and the program's own variables pointed
// at it or cleared, all put back and the folder removed when it goes.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

// The one object tests construct: a simulated machine on virtual time.
class SimEnvironment {
public:
    // The default fixture's frontmost application, "Scribe" ("com.example.scribe"), with its
    // window "Notes.txt" focused and an empty, editable text area in it.
    static constexpr Pid kScribePid = 700;
    static constexpr uint64_t kScribeWindow = 1;

    explicit SimEnvironment(SimOptions options = {});
    ~SimEnvironment();
    SimEnvironment(const SimEnvironment&) = delete;
    SimEnvironment& operator=(const SimEnvironment&) = delete;

    Platform& platform() { return platform_; }

    // Verbs of the simulated facilities (a key pressed, a tap disabled) settle afterwards: the
    // main sequence runs until idle, no virtual time passes. Holding delivery leaves what they
    // caused queued until the test runs the loop itself.
    void holdDelivery(bool hold = true) { deliveryHeld_ = hold; }

    void advance(Seconds duration) { loop_.advance(duration); }
    void runUntilIdle() { loop_.runUntilIdle(); }
    void raise(int signo)
    {
        loop_.deliverSignal(signo);
        loop_.runUntilIdle();
    }

    ManualClock& clock() { return clock_; }
    ManualRunLoop& runLoop() { return loop_; }
    TaskPool& pool() { return pool_; }
    IdleTracker& tracker() { return tracker_; }
    SimKeyboard& keyboard() { return keyboard_; }
    SimPermissions& permissions() { return permissions_; }
    SimPreferences& preferences() { return preferences_; }
    SimProcessInfo& process() { return process_; }
    // The applications (which one is in front) and the screens; the workspace's own hooks.
    SimApps& apps() { return apps_; }
    SimScreens& screens() { return screens_; }
    SimWorkspace& workspace() { return workspace_; }
    const SimTextMeasure& textMeasure() const { return textMeasure_; }
    SimFileSystem& files() { return files_; }
    SimNetwork& network() { return network_; }
    SimSpeech& speech() { return speech_; }
    // Accessibility questions (latencies, injected answers, the calls made); the trees are the apps'.
    SimAccessibility& accessibility() { return accessibility_; }
    SimPasteboards& pasteboards() { return pasteboards_; }
    SimSession& session() { return session_; }
    SimKeychain& keychain() { return keychain_; }
    // The real network transport: tests reach servers they run on 127.0.0.1.
    HttpSessionFactory& http() { return http_; }
    SimAudio& audio() { return audio_; }
    SimSounds& sounds() { return sounds_; }
    // The on-device language model: not eligible unless a test makes it available.
    SimLanguageModel& languageModel() { return languageModel_; }
    SimBundle& bundle() { return bundle_; }
    SimUserDefaults& defaults() { return defaults_; }
    // Global hot keys: what the program registered, presses a person makes, keys other apps hold.
    SimHotKeys& hotKeys() { return hotKeys_; }
    // The notification centre, used inside an app bundle; outside one banners go to the tools.
    SimUserNotifications& notifications() { return notifications_; }
    // The macOS tools' stand-ins and their log; other programs run for real.
    SimToolRunner& tools() { return tools_; }
    // The menu bar and its items.
    SimStatusBar& statusBar() { return statusBar_; }
    // The application object: its policy, alerts and termination.
    SimApplication& application() { return application_; }
    // Empty when the environment was made without a temporary home.
    std::filesystem::path home() const { return home_ ? home_->path() : std::filesystem::path(); }

private:
    std::optional<TemporaryHome> home_;
    IdleTracker tracker_;
    ManualClock clock_;
    ManualRunLoop loop_;
    NotificationCenter appCenter_;
    NotificationCenter workspaceCenter_;
    NotificationCenter distributedCenter_;
    TaskPool pool_;
    SimProcessInfo process_;
    SimPermissions permissions_;
    SimPreferences preferences_;
    SimKeyboard keyboard_;
    SimApps apps_;
    SimScreens screens_;
    SimWorkspace workspace_;
    SimTextMeasure textMeasure_;
    SimFileSystem files_;
    SimNetwork network_;
    SimSpeech speech_;
    SimAccessibility accessibility_;
    SimPasteboards pasteboards_;
    SimSession session_;
    SimKeychain keychain_;
    HttpSessionFactory http_;
    SimAudio audio_;
    SimSounds sounds_;
    SimLanguageModel languageModel_;
    SimBundle bundle_;
    SimUserDefaults defaults_;
    SimHotKeys hotKeys_;
    SimUserNotifications notifications_;
    SimToolRunner tools_;
    SimStatusBar statusBar_;
    SimApplication application_;
    bool deliveryHeld_ = false;
    Platform platform_;
};

} // namespace velmot::platform::sim
