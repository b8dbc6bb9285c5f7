/*
 * Gathers the platform interfaces into one aggregate of references, so that code taking a Platform
 * reaches them through a single parameter. The struct holds no state of its own: a copy refers to
 * the same objects as the original, and a change made through one is seen through the other. A
 * reference can be neither left unbound nor bound again, so whoever builds a Platform supplies
 * every member at once and keeps the objects alive for as long as any copy is in use.
 */
#pragma once

#include "velmot/platform/AccessibilityTree.hpp"
#include "velmot/platform/Application.hpp"
#include "velmot/platform/AudioHardware.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/EventTap.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/GlobalHotKeys.hpp"
#include "velmot/platform/Keyboard.hpp"
#include "velmot/platform/NetworkPathMonitor.hpp"
#include "velmot/platform/Http.hpp"
#include "velmot/platform/Keyboard.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/Permissions.hpp"
#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/Screens.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/StatusBar.hpp"
#include "velmot/platform/SessionState.hpp"
#include "velmot/platform/SystemPreferences.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/platform/TextMeasure.hpp"
#include "velmot/platform/SystemSounds.hpp"
#include "velmot/platform/LanguageModel.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/UserDefaults.hpp"
#include "velmot/platform/UserNotifications.hpp"

namespace velmot::platform {

// What the run wiring, the commands and the components receive: references to the facilities
// standing in for the operating system. Built by SimEnvironment (tests) or the app platform.
struct Platform {
    RunLoop& runLoop;
    // Const, as textMeasure is below: through a Platform only its const methods can be called.
    const Clock& clock;
    TaskPool& pool;
    // These three share one type, so the compiler does not notice when two are swapped in a
    // positional initializer.
    NotificationCenter& appCenter;
    NotificationCenter& workspaceCenter;
    NotificationCenter& distributedCenter;
    EventTaps& eventTaps;
    Keyboard& keyboard;
    Permissions& permissions;
    SystemPreferences& preferences;
    ProcessInfo& process;
    Screens& screens;
    Workspace& workspace;
    const TextMeasure& textMeasure;
    FileSystem& fileSystem;
    NetworkPathMonitorFactory& network;
    ParakeetEngine& parakeet;
    KeyboardLayout& keyboardLayout;
    AccessibilityTree& accessibility;
    Pasteboards& pasteboards;
    SessionState& session;
    HttpSessionFactory& http;
    Keychain& keychain;
    AudioHardware& audio;
    SystemSounds& sounds;
    LanguageModel& languageModel;
    WhisperEngine& whisper;
    Bundle& bundle;
    UserDefaults& defaults;
    GlobalHotKeys& hotKeys;
    UserNotifications& notifications;
    ToolRunner& tools;
    StatusBar& statusBar;
    Application& application;
};

} // namespace velmot::platform
