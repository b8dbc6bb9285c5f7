#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace velmot {

// Runs `operation` to completion on a thread of its own and hands its value, or exactly the
// exception it threw, back to the synchronous caller. Called on the main thread while a run loop
// is installed, the caller keeps pumping the main sequence while it waits, so an operation that
// hops to the main sequence (a preview shown while a file transcribes) cannot stall.
template <class Operation> std::invoke_result_t<Operation> runBlocking(Operation operation)
{
    using Result = std::invoke_result_t<Operation>;
    struct Slot {
        std::mutex mutex;
        std::condition_variable filled;
        bool done = false;
        bool callerParked = false;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value {};
    };
    auto slot = std::make_shared<Slot>();
    platform::RunLoop* loop = platform::RunLoop::current();
    platform::IdleTracker* tracker = loop ? loop->idleTracker() : nullptr;
    if (tracker)
        tracker->busy();

    std::thread worker([slot, loop, tracker, operation = std::move(operation)]() mutable {
        platform::IdleTracker::CountedThread counted(tracker);
        try {
            if constexpr (std::is_void_v<Result>)
                operation();
            else
                slot->value.emplace(operation());
        } catch (...) {
            slot->error = std::current_exception();
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->done = true;
            // The parked caller is counted busy again before this thread parks: the count never
            // drops to zero while the caller is about to go on.
            if (slot->callerParked)
                tracker->busy();
        }
        slot->filled.notify_all();
        if (loop)
            loop->post([] { }); // wakes a main thread that pumps while it waits
        if (tracker)
            tracker->parked();
    });

    if (loop && loop->isMainThread()) {
        loop->runUntil([&] {
            std::lock_guard lock(slot->mutex);
            return slot->done;
        });
    } else {
        // Background work waiting here parks: only the operation is working, and it may be
        // sleeping on virtual time that cannot move while the caller counts as busy.
        std::unique_lock lock(slot->mutex);
        if (!slot->done && tracker && tracker->countsCallingThread()) {
            slot->callerParked = true;
            tracker->parked();
        }
        slot->filled.wait(lock, [&] { return slot->done; });
    }
    worker.join();

    if (slot->error)
        std::rethrow_exception(slot->error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*slot->value);
}

} // namespace velmot
