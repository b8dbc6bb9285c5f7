#pragma once

#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace velmot::platform {

// Facts about this process and the processes around it. Any thread.
class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    virtual Pid pid() const = 0;
    // The real user id: launchd's domain of the user is "gui/<uid>".
    virtual uint32_t uid() const = 0;
    // This process's command line as it was started, the program first.
    virtual std::vector<std::string> rawArguments() const = 0;
    // The parent of `pid`; nothing when the system cannot say.
    virtual std::optional<Pid> parentOf(Pid pid) const = 0;
    // The executable path of `pid` (at most 4096 bytes, invalid UTF-8 replaced); nothing when the
    // system cannot say.
    virtual std::optional<std::string> executablePathOf(Pid pid) const = 0;
};

} // namespace velmot::platform
