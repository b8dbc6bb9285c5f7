#pragma once

#include "velmot/platform/ProcessInfo.hpp"

namespace velmot::platform::posix {

// This machine's answers, from the process's own calls and /proc. Any thread.
class PosixProcessInfo final : public ProcessInfo {
public:
    Pid pid() const override;
    uint32_t uid() const override;
    std::vector<std::string> rawArguments() const override;
    std::optional<Pid> parentOf(Pid pid) const override;
    std::optional<std::string> executablePathOf(Pid pid) const override;
};

} // namespace velmot::platform::posix
