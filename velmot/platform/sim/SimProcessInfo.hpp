#pragma once

#include "velmot/platform/ProcessInfo.hpp"

#include <atomic>
#include <unistd.h>

namespace velmot::platform::sim {

// This process as the simulated system sees it: the real process id unless a test sets another.
class SimProcessInfo final : public ProcessInfo {
public:
    Pid pid() const override { return pid_.load(); }
    void setPid(Pid pid) { pid_.store(pid); }

private:
    std::atomic<Pid> pid_ { static_cast<Pid>(::getpid()) };
};

} // namespace velmot::platform::sim
