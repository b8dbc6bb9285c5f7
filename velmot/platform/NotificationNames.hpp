#pragma once

#include <string_view>

// The names of the notifications the program posts and observes: the system's own, as the
// simulated platform posts them, and the program's own, posted on the app centre.
namespace velmot::platform::names {

// Application centre.
inline constexpr std::string_view applicationWillTerminate = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view applicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
inline constexpr std::string_view windowWillClose = "NSWindowWillCloseNotification";
inline constexpr std::string_view applicationWillFinishLaunching = "NSApplicationWillFinishLaunchingNotification";
// Workspace centre.
inline constexpr std::string_view workspaceWillSleep = "NSWorkspaceWillSleepNotification";
inline constexpr std::string_view workspaceDidWake = "NSWorkspaceDidWakeNotification";
inline constexpr std::string_view sessionDidResignActive = "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr std::string_view sessionDidBecomeActive = "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr std::string_view willPowerOff = "NSWorkspaceWillPowerOffNotification";
// Distributed centre.
inline constexpr std::string_view screenIsLocked = "com.apple.screenIsLocked";
inline constexpr std::string_view screenIsUnlocked = "com.apple.screenIsUnlocked";
// The program's own, app centre: a take moved on (info {"stage": raw value}).
inline constexpr std::string_view takeStageChanged = "velmot.takeStageChanged";

} // namespace velmot::platform::names
