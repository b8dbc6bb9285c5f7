#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace velmot {

// The outcome of one piece of work that others wait for: nothing, or the error it threw. A
// counted background thread parks while it waits, so virtual time can move for the work it
// waits on; finish() counts it busy again before letting it go. Any thread.
class PendingOutcome {
public:
    void finish(std::exception_ptr error = nullptr)
    {
        auto* tracker = currentTracker();
        std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
        for (; parked_ > 0; --parked_)
            if (tracker)
                tracker->busy();
        finished_.notify_all();
    }

    // Returns once finished; rethrows the work's error.
    void wait()
    {
        auto* tracker = currentTracker();
        std::unique_lock lock(mutex_);
        if (!done_ && tracker && tracker->countsCallingThread()) {
            ++parked_;
            tracker->parked();
        }
        finished_.wait(lock, [this] { return done_; });
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    static platform::IdleTracker* currentTracker()
    {
        auto* loop = platform::RunLoop::current();
        return loop ? loop->idleTracker() : nullptr;
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::exception_ptr error_;
    int parked_ = 0;
};

} // namespace velmot
