#pragma once

#include <cstdint>

namespace velmot::platform {

// Which modifier state is read: what all event sources together hold down.
enum class FlagsState { combinedSession };

// The keyboard's state as the system knows it. Main sequence only.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The modifier flags held now (the system's event-flag bits).
    virtual uint64_t modifierFlags(FlagsState state) const = 0;
};

} // namespace velmot::platform
