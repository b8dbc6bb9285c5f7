#pragma once

#include "velmot/platform/EventTap.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmot::platform {

// Which modifier state is read: what all event sources together hold down, or what the hardware
// (HID) holds down.
enum class FlagsState { combinedSession, hidSystem };

// The Command modifier's bit in an event's flags.
inline constexpr uint64_t kCommandFlag = 0x100000;

// The system's running counts of input events of one kind, from every source.
enum class Counted { keyDown, leftMouseDown, rightMouseDown, otherMouseDown };

// The keyboard's state as the system knows it, and the session event stream synthetic keys go
// to. Main sequence only.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The modifier flags held now (the system's event-flag bits).
    virtual uint64_t modifierFlags(FlagsState state) const = 0;
    // How many events of this kind the session has seen; wraps around.
    virtual uint32_t eventCount(Counted kind) const = 0;
    // Posts a key event to the session event stream as if typed; false when the event could not
    // be made (nothing was posted), or when this app's own field, in front, did not take it.
    virtual bool post(const KeyEvent& event) = 0;
};

// The keyboard layout selected now. Main sequence only.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // Whether the layout offers Unicode key layout data at all.
    virtual bool hasUnicodeLayout() const = 0;
    // What the key types with no modifier and no dead-key state (up to 4 UTF-16 units); nothing
    // without layout data or when the key types nothing.
    virtual std::optional<std::u16string> translate(uint16_t keyCode) const = 0;
};

} // namespace velmot::platform
