#pragma once

#include <atomic>
#include <thread>

namespace velmot {

// Ends the process on SIGINT or SIGTERM while the agent starts, before its main loop reads them:
// the start may be busy for seconds (decoding a scenario's audio files) and nothing it has done yet
// needs undoing. Made after SIGINT and SIGTERM are blocked in every thread; once dismissed, a
// signal it still catches is raised again for the loop to read. Any thread.
class StartGuard {
public:
    StartGuard();
    ~StartGuard(); // dismisses
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;

    // The main loop reads the signals from now on.
    void dismiss();

private:
    void watch();

    std::atomic<bool> dismissed_ { false };
    std::thread thread_;
};

} // namespace velmot
