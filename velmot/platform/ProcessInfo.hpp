#pragma once

#include "velmot/platform/Types.hpp"

namespace velmot::platform {

// Facts about this process. Any thread.
class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    virtual Pid pid() const = 0;
};

} // namespace velmot::platform
