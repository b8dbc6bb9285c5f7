/*
 * Answers process queries from an argument list and a process map that a test fills in, both
 * guarded by one mutex. The lookups ask the fault switch before taking the lock, so a fault and an
 * unknown pid alike come back as nullopt.
 */
#include "velmot/platform/sim/SimProcessInfo.hpp"

namespace velmot::platform::sim {

std::vector<std::string> SimProcessInfo::rawArguments() const
{
    std::lock_guard lock(mutex_);
    return arguments_;
}

std::optional<Pid> SimProcessInfo::parentOf(Pid pid) const
{
    if (faults_.check(Op::parentOf))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = tree_.find(pid);
    if (found == tree_.end())
        return std::nullopt;
    return found->second.parent;
}

std::optional<std::string> SimProcessInfo::executablePathOf(Pid pid) const
{
    if (faults_.check(Op::executablePathOf))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = tree_.find(pid);
    if (found == tree_.end())
        return std::nullopt;
    return found->second.executable;
}

void SimProcessInfo::setArguments(std::vector<std::string> arguments)
{
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
}

void SimProcessInfo::addProcess(Pid pid, Process process)
{
    std::lock_guard lock(mutex_);
    // Replaces the whole entry: an executable left unset here clears one given earlier.
    tree_[pid] = std::move(process);
}

} // namespace velmot::platform::sim
