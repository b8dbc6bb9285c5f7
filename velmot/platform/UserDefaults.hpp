#pragma once

#include "velmot/platform/Types.hpp"

#include <string_view>

namespace velmot::platform {

// The standard user defaults of "com.velmot.Velmot": window and pane state, and what the update
// framework records of itself. Writes never fail visibly, as the system's defaults do not: a change
// that cannot be written still holds for this process until a later write carries it. Once the
// uninstaller has begun they write nothing. Any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual PropertyValue get(std::string_view key) = 0;
    virtual void set(std::string_view key, PropertyValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Forgets every value of `domain` (only the program's own is known here), even once the
    // uninstaller has begun: it is the uninstaller that asks.
    virtual void removePersistentDomain(std::string_view domain) = 0;
};

} // namespace velmot::platform
