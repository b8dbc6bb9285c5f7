/*
 * Runs posted tasks one at a time on a thread that the first post starts. mutex_ guards the task
 * list and both flags, and changed_ wakes the loop for new work and the destructor when a task
 * ends.
 */
#include "velmot/platform/posix/DesktopQueue.hpp"

#include "velmot/platform/Log.hpp"

namespace velmot::platform::posix {

DesktopQueue::DesktopQueue(std::string label, std::chrono::milliseconds grace)
    : label_(std::move(label))
    , grace_(grace)
{
}

DesktopQueue::~DesktopQueue()
{
    size_t undone = 0;
    {
        std::unique_lock guard(mutex_);
        // From here post drops new tasks, even those a running task posts, so the wait below
        // cannot be prolonged by them.
        closing_ = true;
        if (!thread_.joinable())
            return;
        changed_.wait_for(guard, grace_, [this] { return tasks_.empty() && !busy_; });
        // With one task running and two queued, this gives 3.
        undone = tasks_.size() + (busy_ ? 1 : 0);
        tasks_.clear();
    }
    thread_.request_stop();
    changed_.notify_all();
    thread_.join();
    if (undone > 0)
        logStamped(label_ + ": " + std::to_string(undone) + " left undone at quit");
}

void DesktopQueue::post(Task task)
{
    {
        std::lock_guard guard(mutex_);
        if (closing_)
            return;
        tasks_.push_back(std::move(task));
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    changed_.notify_all();
}

void DesktopQueue::loop(std::stop_token stop)
{
    std::unique_lock guard(mutex_);
    while (true) {
        if (!changed_.wait(guard, stop, [this] { return !tasks_.empty(); }) || stop.stop_requested())
            return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        guard.unlock();
        task(stop);
        // Destroys what the task captured while the mutex is free and busy_ is still set, so the
        // destructor's wait covers this too.
        task = nullptr;
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

bool DesktopQueue::pause(std::stop_token stop, std::chrono::milliseconds length)
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock guard(mutex);
    // The predicate is never true, so a spurious wakeup does not end the wait; the token then
    // tells a stop from a full pause.
    return !never.wait_for(guard, stop, length, [] { return false; }) && !stop.stop_requested();
}

} // namespace velmot::platform::posix
