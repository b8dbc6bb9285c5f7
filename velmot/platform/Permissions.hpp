#pragma once

#include <functional>

namespace velmot::platform {

enum class HidAccess { granted, denied, unknown };
// The microphone authorisation; `other` stands for any state the system may add.
enum class MicAuth { notDetermined, restricted, denied, authorized, other };

// The privacy permissions the system grants this program. Any thread.
class Permissions {
public:
    virtual ~Permissions() = default;
    // Whether the process is trusted for Accessibility; with `prompt` the system shows its prompt
    // when it is not.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // Input Monitoring (listening to keyboard events).
    virtual HidAccess inputMonitoring() = 0;
    // Asks for Input Monitoring; the system prompts when the person has not decided yet. True only
    // when access is granted now.
    virtual bool requestInputMonitoring() = 0;
    // Microphone access for audio, as decided so far; asks nothing.
    virtual MicAuth microphone() = 0;
    // Asks for microphone access; the system prompts when the person has not decided yet. The
    // answer (granted or not) comes on a thread of the system's.
    virtual void requestMicrophone(std::function<void(bool granted)> done) = 0;
    // Whether this process may post keyboard events into the session; asks nothing.
    virtual bool canPostEvents() = 0;
};

} // namespace velmot::platform
