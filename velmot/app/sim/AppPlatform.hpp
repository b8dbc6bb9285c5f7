#pragma once

#include "velmot/platform/Platform.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/posix/DesktopBanners.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/posix/PosixProcessInfo.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/platform/sim/SimAccessibility.hpp"
#include "velmot/platform/sim/SimApplication.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimAudio.hpp"
#include "velmot/platform/sim/SimDistributedBus.hpp"
#include "velmot/platform/sim/SimFileSystem.hpp"
#include "velmot/platform/sim/SimHotKeys.hpp"
#include "velmot/platform/sim/SimKeyboard.hpp"
#include "velmot/platform/sim/SimLanguageModel.hpp"
#include "velmot/platform/sim/SimNetwork.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimPermissions.hpp"
#include "velmot/platform/sim/SimPreferences.hpp"
#include "velmot/platform/sim/SimScreens.hpp"
#include "velmot/platform/sim/SimSession.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"
#include "velmot/platform/sim/SimStatusBar.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"
#include "velmot/platform/sim/SimUserNotifications.hpp"
#include "velmot/platform/sim/SimWorkspace.hpp"
#include "velmot/ui/platform/QtNotificationService.hpp"

#include <memory>

namespace velmot::platform::sim {

// The machine the executable runs on: the simulated facilities of the tests on the real clocks and
// the given main loop (Qt's, in the executable), with this process's own bundle, defaults, process
// and file facts, the per-user agent lock, and the process-wide audio hardware, speech engines,
// network sessions and keychain that the commands share. The general pasteboard and distributed
// notifications are shared with the other processes of the user through the simulated system's
// state folder. Main sequence.
class AppPlatform {
public:
    // `loop` and `clock` outlive the platform; `loop` is the process's main loop. `desktopBar`,
    // when given, is the real desktop's tray that the platform's status bar stands for; it
    // outlives the platform. Without one the status bar is the simulated one.
    AppPlatform(RunLoop& loop, const Clock& clock, StatusBar* desktopBar = nullptr);
    ~AppPlatform();
    AppPlatform(const AppPlatform&) = delete;
    AppPlatform& operator=(const AppPlatform&) = delete;

    Platform& platform() { return platform_; }
    posix::AgentLock& agentLock() { return agentLock_; }

    // The simulated machine's hooks, as SimEnvironment exposes them.
    SimKeyboard& keyboard() { return keyboard_; }
    SimPermissions& permissions() { return permissions_; }
    SimPreferences& preferences() { return preferences_; }
    SimApps& apps() { return apps_; }
    SimScreens& screens() { return screens_; }
    SimWorkspace& workspace() { return workspace_; }
    SimFileSystem& files();
    SimNetwork& network() { return network_; }
    SimSpeech& speech();
    SimAccessibility& accessibility() { return accessibility_; }
    SimPasteboards& pasteboards() { return pasteboards_; }
    SimSession& session() { return session_; }
    SimAudio& audio();
    SimSounds& sounds() { return sounds_; }
    SimLanguageModel& languageModel() { return languageModel_; }
    SimHotKeys& hotKeys() { return hotKeys_; }
    SimUserNotifications& notifications() { return notifications_; }
    SimToolRunner& tools() { return tools_; }
    SimStatusBar& statusBar() { return statusBar_; }
    SimApplication& application() { return application_; }

private:
    NotificationCenter appCenter_;
    NotificationCenter workspaceCenter_;
    NotificationCenter distributedCenter_;
    TaskPool pool_;
    posix::ProcessBundle bundle_;
    posix::PlistUserDefaults defaults_;
    posix::PosixProcessInfo process_;
    posix::AgentLock agentLock_;
    SimPermissions permissions_;
    SimPreferences preferences_;
    SimKeyboard keyboard_;
    SimApps apps_;
    SimScreens screens_;
    SimWorkspace workspace_;
    SimTextMeasure textMeasure_;
    SimNetwork network_;
    SimAccessibility accessibility_;
    SimPasteboards pasteboards_;
    SimSession session_;
    SimSounds sounds_;
    SimLanguageModel languageModel_;
    SimHotKeys hotKeys_;
    // Where `notify-send` is on PATH; it and the service outlive the two that show banners
    // through them.
    std::unique_ptr<posix::DesktopBanners> desktopBanners_;
    std::unique_ptr<DesktopNotificationService> desktopNotifications_;
    SimUserNotifications notifications_;
    SimToolRunner tools_;
    SimStatusBar statusBar_;
    SimApplication application_;
    // The distributed centre's posts reach the user's other processes.
    SimDistributedBus distributedBus_;
    Platform platform_;
};

} // namespace velmot::platform::sim
