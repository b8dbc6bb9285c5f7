#include "velmot/platform/Sequences.hpp"

#include "velmot/platform/Log.hpp"

#include <future>

namespace velmot::platform {

namespace {
void runGuarded(Task& task, const std::string& where)
{
    try {
        task();
    } catch (const std::exception& error) {
        logStamped("[" + where + "] a task failed: " + error.what());
    }
}
} // namespace

SerialQueue::SerialQueue(std::string label, IdleTracker* tracker)
    : label_(std::move(label))
    , tracker_(tracker)
    , thread_([this] { loop(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void SerialQueue::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        // Counted busy from the moment it is queued, so virtual time cannot slip past it.
        if (tracker_)
            tracker_->busy();
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void SerialQueue::sync(Task task)
{
    // A counted caller parks while it waits: only the queue is working then. The queue counts it
    // busy again before the queue thread itself parks, so the count never drops to zero between.
    bool callerParks = tracker_ && tracker_->countsCallingThread();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([this, &task, done, callerParks] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        if (callerParks)
            tracker_->busy();
        if (error)
            done->set_exception(error);
        else
            done->set_value();
    });
    if (callerParks)
        tracker_->parked();
    finished.get();
}

void SerialQueue::loop()
{
    IdleTracker::CountedThread counted(tracker_);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runGuarded(task, label_);
        if (tracker_)
            tracker_->parked();
    }
}

TaskPool::TaskPool(RunLoop& mainLoop, IdleTracker* tracker)
    : mainLoop_(mainLoop)
    , tracker_(tracker)
{
}

TaskPool::~TaskPool() { finish(); }

void TaskPool::finish()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // Tasks still running may post more, and a post may start a thread: join until none is left.
    for (;;) {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty())
                return;
            thread = std::move(threads_.back());
            threads_.pop_back();
        }
        thread.join();
    }
}

void TaskPool::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        if (tracker_)
            tracker_->busy();
        tasks_.push_back(std::move(task));
        if (idle_ < tasks_.size())
            threads_.emplace_back([this] { loop(); });
    }
    ready_.notify_one();
}

void TaskPool::loop()
{
    IdleTracker::CountedThread counted(tracker_);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runGuarded(task, "pool");
        if (tracker_)
            tracker_->parked();
    }
}

} // namespace velmot::platform
