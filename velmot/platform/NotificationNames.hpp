#pragma once

#include <string_view>

// The system's own names of the notifications the program observes, as the simulated platform
// posts them.
namespace velmot::platform::names {

// Application centre.
inline constexpr std::string_view applicationWillTerminate = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view applicationWillFinishLaunching = "NSApplicationWillFinishLaunchingNotification";
inline constexpr std::string_view applicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
// Workspace centre.
inline constexpr std::string_view workspaceWillSleep = "NSWorkspaceWillSleepNotification";
inline constexpr std::string_view workspaceDidWake = "NSWorkspaceDidWakeNotification";
inline constexpr std::string_view sessionDidResignActive = "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr std::string_view sessionDidBecomeActive = "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr std::string_view willPowerOff = "NSWorkspaceWillPowerOffNotification";
// Distributed centre.
inline constexpr std::string_view screenIsLocked = "com.apple.screenIsLocked";
inline constexpr std::string_view screenIsUnlocked = "com.apple.screenIsUnlocked";

} // namespace velmot::platform::names
