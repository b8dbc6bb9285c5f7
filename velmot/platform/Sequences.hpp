#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmot::platform {

// A serial queue with its own thread: tasks run one at a time, in order. Any thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, IdleTracker* tracker = nullptr);
    ~SerialQueue(); // finishes what was posted, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task);
    // Runs `task` on the queue and waits for it (and everything posted before it); an exception
    // it throws comes back to the caller. Never from the queue's own thread.
    void sync(Task task);
    const std::string& label() const { return label_; }

private:
    void loop();

    std::string label_;
    IdleTracker* tracker_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Detached background work. Grows a thread whenever every thread is taken, so work that waits on
// other work (a blocking runner, a race against a time-out) never starves. Any thread.
class TaskPool {
public:
    explicit TaskPool(RunLoop& mainLoop, IdleTracker* tracker = nullptr);
    ~TaskPool(); // finish()
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(Task task);
    // Finishes what was posted, then joins every thread; a task posted later runs on a thread the
    // next call joins. An owner calls it before the facilities its tasks use go.
    void finish();

    // Runs `work` in the background and hands its result to `reply` on the main sequence.
    template <class Work, class Reply> void postWithReply(Work work, Reply reply)
    {
        post([this, work = std::move(work), reply = std::move(reply)]() mutable {
            using Result = decltype(work());
            if constexpr (std::is_void_v<Result>) {
                work();
                mainLoop_.post(std::move(reply));
            } else {
                mainLoop_.post([reply = std::move(reply), result = work()]() mutable { reply(std::move(result)); });
            }
        });
    }

private:
    void loop();

    RunLoop& mainLoop_;
    IdleTracker* tracker_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace velmot::platform
