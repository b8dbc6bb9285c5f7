#pragma once

#include <string_view>

namespace velmot::platform {

// The software-update framework.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    // The standard user-defaults key under which the framework keeps the time of its last check.
    static constexpr std::string_view lastCheckDefaultsKey() { return "velmot.update.lastCheckTime"; }
};

} // namespace velmot::platform
