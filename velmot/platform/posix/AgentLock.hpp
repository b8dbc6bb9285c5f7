#pragma once

#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace velmot::platform::posix {

// The per-user lock that a running agent holds from its launch check until it exits, with its
// process id inside: how one agent sees another across processes. Taking it is the check, so of
// two agents started together exactly one holds it. The lock goes with the process (or with this
// object); children never inherit it. Main sequence.
class AgentLock {
public:
    // ~/Library/Caches/velmot/agent.lock
    static std::filesystem::path standardPath();

    explicit AgentLock(std::filesystem::path file = standardPath());
    ~AgentLock();
    AgentLock(const AgentLock&) = delete;
    AgentLock& operator=(const AgentLock&) = delete;

    enum class Taken { yes, busy, failed };

    // Takes the lock for `pid` when nobody holds it, and writes `pid` into the file: `yes` when this
    // object holds it now, `busy` when another holder has it, `failed` when the lock file cannot be
    // made or locked (nobody can then be told apart).
    Taken take(Pid pid);
    void release();
    bool held() const { return fd_ >= 0; }
    // Why the last take() failed.
    std::error_code failure() const { return failure_; }

    // Who holds the lock: `pid` of take() while this object holds it, else the process id the
    // holder wrote; nothing when the lock is free or cannot be read.
    std::optional<Pid> holder() const;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    Pid pid_ = 0;
    std::error_code failure_;
};

} // namespace velmot::platform::posix
