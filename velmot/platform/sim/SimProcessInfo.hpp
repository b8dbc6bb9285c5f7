#pragma once

#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <unistd.h>

namespace velmot::platform::sim {

// This process as the simulated system sees it: the real process id unless a test sets another,
// the command line a test gives, and a fake process tree (nothing else is known about other
// processes, so the real machine's ancestry never leaks into a test). Any thread.
class SimProcessInfo final : public ProcessInfo {
public:
    enum class Op { parentOf, executablePathOf };

    struct Process {
        Pid parent = 0;
        std::optional<std::string> executable;
    };

    Pid pid() const override { return pid_.load(); }
    uint32_t uid() const override { return uid_.load(); }
    std::vector<std::string> rawArguments() const override;
    std::optional<Pid> parentOf(Pid pid) const override;
    std::optional<std::string> executablePathOf(Pid pid) const override;

    void setPid(Pid pid) { pid_.store(pid); }
    void setUid(uid_t uid) { uid_.store(uid); }
    void setArguments(std::vector<std::string> arguments);
    // Adds or replaces a process of the fake tree.
    void addProcess(Pid pid, Process process);
    Faults<Op>& faults() const { return faults_; }

private:
    std::atomic<Pid> pid_ { static_cast<Pid>(::getpid()) };
    std::atomic<uid_t> uid_ { ::getuid() };
    mutable std::mutex mutex_;
    std::vector<std::string> arguments_ { "velmot" };
    std::map<Pid, Process> tree_;
    mutable Faults<Op> faults_;
};

} // namespace velmot::platform::sim
