#pragma once

#include <chrono>
#include <filesystem>

namespace velmot::platform::sim {

// An exclusive flock on a file that the simulated machine's processes share (the clipboard, the
// launchd table). Another process may hold it for a moment, not for ever: the wait is bounded, so
// a process that keeps it cannot hang every other one. Released when this goes.
class SharedLock {
public:
    static constexpr std::chrono::milliseconds kPatience { 5000 };

    explicit SharedLock(const std::filesystem::path& path, std::chrono::milliseconds patience = kPatience);
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    // False when the file could not be opened or another process kept the lock past the patience.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace velmot::platform::sim
