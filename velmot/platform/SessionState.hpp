#pragma once

#include "velmot/platform/Types.hpp"

#include <optional>
#include <string_view>

namespace velmot::platform {

// The keys of the login session's dictionary the program reads.
inline constexpr std::string_view kSecureInputPidKey = "kCGSSessionSecureInputPID";

// The current login session's state. Any thread.
class SessionState {
public:
    virtual ~SessionState() = default;
    // A copy of the session's dictionary; nothing when the system gives none.
    virtual std::optional<PropertyDict> sessionDictionary() const = 0;
    // Seconds since the last keyboard or mouse event of any type, from any source.
    virtual double secondsSinceLastInput() const = 0;
};

} // namespace velmot::platform
