#pragma once

#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmot::platform {

class RunLoop;

// The event types a listen-only tap asks for, and the two notices the system sends a tap it
// disabled (too slow a callback, or user input).
enum class EventType : uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

constexpr uint64_t eventMaskBit(EventType type) { return uint64_t { 1 } << static_cast<uint32_t>(type); }

// A keyboard event as a tap sees it: the key code field, the event's modifier flags and the
// process that posted it (0 for a person at the keyboard). A posted key event may carry the
// Unicode text it types instead of its key's own character.
struct KeyEvent {
    EventType type = EventType::flagsChanged;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    Pid sourcePid = 0;
    std::u16string text = {};
};

// One listen-only tap on the login session's event stream, inserted at the head. Its callback
// runs on the run loop it is attached to, inside that loop's event delivery. Destroying the tap
// takes it down, so its callback never outlives its owner. Main sequence only.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual void attach(RunLoop& loop) = 0;
    virtual void detach() = 0;
    virtual void invalidate() = 0;
};

class EventTaps {
public:
    using Callback = std::function<void(const KeyEvent&)>;

    virtual ~EventTaps() = default;
    // A disabled, unattached tap for the event types in `mask`; nullptr when the system refuses
    // (no Accessibility or Input Monitoring, or no tap could be made). Main sequence only.
    virtual std::unique_ptr<EventTap> createListenOnly(uint64_t mask, Callback callback) = 0;
    // How many taps the process `pid` owns now; nothing when the system cannot list them.
    virtual std::optional<int> tapsOwnedBy(Pid pid) = 0;
};

} // namespace velmot::platform
