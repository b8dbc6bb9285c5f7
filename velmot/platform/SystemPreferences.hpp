#pragma once

#include "velmot/platform/Types.hpp"

#include <string_view>

namespace velmot::platform {

// Other applications' preference domains, read only. A value written by another process is
// seen only after the domain is synchronised. Any thread.
class SystemPreferences {
public:
    // What the Fn (globe) key does: the keyboard's domain and its key.
    static constexpr std::string_view kFnUsageDomain = "com.apple.HIToolbox";
    static constexpr std::string_view kFnUsageKey = "AppleFnUsageType";

    virtual ~SystemPreferences() = default;
    virtual void synchronize(std::string_view domain) = 0;
    // Absent when the key is missing or the domain cannot be read.
    virtual PropertyValue copyValue(std::string_view domain, std::string_view key) = 0;
};

} // namespace velmot::platform
