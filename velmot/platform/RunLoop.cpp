/*
 * Keeps the main sequence's work in two places, a queue of posted tasks and a list of timers, and
 * runs it from whichever backend drives the loop. Due timers are not run directly: runDue() first
 * moves their tasks behind what is already posted, then runs the queue. Signal handlers take the
 * same road, each delivery becoming a posted task. The queue and timers share one mutex, the
 * handler table has its own, and tasks run with neither held, so they may post, schedule or
 * unsubscribe. The tracker at the end counts working threads under a lock of its own.
 */
#include "velmot/platform/RunLoop.hpp"

#include "velmot/platform/Log.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace velmot::platform {

namespace {
std::atomic<RunLoop*> installed { nullptr };
// Set per thread by CountedThread and compared with a tracker's own address, so a thread counted
// by one tracker is not taken for another's.
thread_local const IdleTracker* countedBy = nullptr;
} // namespace

void MainQueueCore::post(Task task)
{
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
}

Cancelable MainQueueCore::schedule(ClockKind kind, Seconds deadline, Seconds interval, Task task)
{
    // The flag is shared by the returned handle, the timer and each released task, so cancelling
    // still works after the timer has left the list.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    timers_.push_back({ kind, deadline, nextSequence_++, interval, cancelled, std::make_shared<Task>(std::move(task)) });
    return Cancelable(cancelled);
}

size_t MainQueueCore::runPosted()
{
    // Fixing the number up front keeps a task that posts itself again from holding this call
    // forever.
    size_t queued;
    {
        std::lock_guard lock(mutex_);
        queued = posted_.size();
    }
    size_t ran = 0;
    for (; ran < queued; ++ran) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) // a nested pump ran the rest
                break;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            // A failed callback must never stop the agent.
            logStamped(std::string("[main] a task failed: ") + error.what());
        }
    }
    return ran;
}

size_t MainQueueCore::releaseDue(const Clock& clock)
{
    // Both clocks are read once, so every timer in this pass is judged against the same instant.
    Seconds uptime = clock.uptime();
    Seconds continuous = clock.continuous();
    auto nowOf = [&](ClockKind kind) { return kind == ClockKind::uptime ? uptime : continuous; };

    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [](const Timer& t) { return t.cancelled->load(); });
    std::vector<Timer> due;
    for (auto& timer : timers_)
        if (timer.deadline <= nowOf(timer.kind))
            due.push_back(timer);
    // Most overdue first (the earliest deadline), then scheduling order.
    std::sort(due.begin(), due.end(), [&](const Timer& a, const Timer& b) {
        // Deadlines on different clocks cannot be compared, but lateness can: an uptime timer due
        // at 97 when it is 100 is 3 s late, and goes after a continuous one due at 495 when it is
        // 500, 5 s late.
        Seconds lateA = nowOf(a.kind) - a.deadline;
        Seconds lateB = nowOf(b.kind) - b.deadline;
        if (lateA != lateB)
            return lateA > lateB;
        return a.sequence < b.sequence;
    });
    for (const auto& timer : due) {
        // The flag is looked at again when the task runs, since an earlier task in the queue may
        // cancel this one.
        posted_.push_back([cancelled = timer.cancelled, task = timer.task] {
            if (!cancelled->load())
                (*task)();
        });
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->deadline > nowOf(it->kind)) {
            ++it;
            continue;
        }
        if (it->interval > Seconds::zero()) {
            // A timer that fell behind fires once and keeps to its schedule: missed beats are
            // dropped, never fired in a burst.
            Seconds now = nowOf(it->kind);
            // With deadline 10, interval 2 and now 15, floor(2.5) + 1 = 3 steps give 16; at now
            // 14, exactly on a beat, floor(2) + 1 = 3 also gives 16.
            it->deadline += it->interval * (std::floor((now - it->deadline) / it->interval) + 1);
            // Rounding can leave the sum at or just before now, which would make the same beat due
            // twice.
            if (it->deadline <= now)
                it->deadline += it->interval;
            it->sequence = nextSequence_++;
            ++it;
        } else {
            it = timers_.erase(it);
        }
    }
    return due.size();
}

std::optional<Seconds> MainQueueCore::nextDue(const Clock& clock)
{
    Seconds uptime = clock.uptime();
    Seconds continuous = clock.continuous();
    std::lock_guard lock(mutex_);
    std::optional<Seconds> next;
    for (const auto& timer : timers_) {
        if (timer.cancelled->load())
            continue;
        // Negative for a timer that is already overdue.
        Seconds left = timer.deadline - (timer.kind == ClockKind::uptime ? uptime : continuous);
        if (!next || left < *next)
            next = left;
    }
    return next;
}

bool MainQueueCore::hasPosted()
{
    std::lock_guard lock(mutex_);
    return !posted_.empty();
}

std::vector<Task> MainQueueCore::signalHandlers(int signo)
{
    std::lock_guard lock(signals_->mutex);
    std::vector<Task> tasks;
    for (const auto& handler : signals_->handlers)
        if (handler.signo == signo)
            tasks.push_back([task = handler.task, live = handler.live] {
                if (live->load())
                    (*task)();
            });
    return tasks;
}

Subscription MainQueueCore::addSignalHandler(int signo, Task task)
{
    std::lock_guard lock(signals_->mutex);
    uint64_t id = signals_->nextId++;
    auto live = std::make_shared<std::atomic<bool>>(true);
    signals_->handlers.push_back({ id, signo, std::make_shared<Task>(std::move(task)), live });
    return Subscription([table = std::weak_ptr<SignalTable>(signals_), id, live] {
        live->store(false);
        if (auto signals = table.lock()) {
            std::lock_guard lock(signals->mutex);
            std::erase_if(signals->handlers, [id](const Handler& h) { return h.id == id; });
        }
    });
}

RunLoop::RunLoop(const Clock& clock)
    : clock_(clock)
    , mainThread_(std::this_thread::get_id())
{
    installed.store(this);
}

RunLoop::~RunLoop()
{
    RunLoop* self = this;
    // Clears the pointer only if it still names this loop, so a loop installed later stays in
    // place.
    installed.compare_exchange_strong(self, nullptr);
}

RunLoop* RunLoop::current() { return installed.load(); }

void RunLoop::post(Task task)
{
    core_.post(std::move(task));
    wake();
}

Cancelable RunLoop::postDelayed(Seconds delay, ClockKind kind, Task task)
{
    auto handle = core_.schedule(kind, clock_.now(kind) + nonNegative(delay), Seconds::zero(), std::move(task));
    wake();
    return handle;
}

RepeatingTimer RunLoop::repeating(Seconds interval, Seconds /*tolerance*/, Task task)
{
    assertMain();
    interval = nonNegative(interval);
    auto handle = core_.schedule(ClockKind::uptime, clock_.uptime() + interval, interval, std::move(task));
    wake();
    return RepeatingTimer(handle);
}

void RunLoop::assertMain() const
{
    if (!isMainThread()) {
        logStamped("[main] called off the main sequence");
        std::abort();
    }
}

Subscription RunLoop::onSignal(int signo, Task handler)
{
    assertMain();
    return core_.addSignalHandler(signo, std::move(handler));
}

void RunLoop::deliverSignal(int signo)
{
    for (auto& task : core_.signalHandlers(signo))
        post(std::move(task));
}

bool RunLoop::runDue()
{
    core_.releaseDue(clock_);
    return core_.runPosted() > 0;
}

void IdleTracker::busy()
{
    std::lock_guard lock(mutex_);
    ++busy_;
}

void IdleTracker::parked()
{
    // Notified under the lock: once the count reads zero the loop may go on and its owner end the
    // tracker, so a thread that parks last touches nothing of it after.
    std::lock_guard lock(mutex_);
    --busy_;
    changed_.notify_all();
}

bool IdleTracker::waitIdle(std::chrono::milliseconds limit, const std::function<bool()>& wakeUp)
{
    std::unique_lock lock(mutex_);
    // The mutex is held while wakeUp runs, so wakeUp must not call back into this tracker's
    // locking methods.
    return changed_.wait_for(lock, limit, [&] { return busy_ == 0 || wakeUp(); });
}

// Taking the lock for a moment waits out a thread that has just found wakeUp false but is not yet
// asleep; without it that thread could miss the notification.
void IdleTracker::notify()
{
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool IdleTracker::countsCallingThread() const { return countedBy == this; }

// The earlier value is kept and put back at the end, so scopes can nest.
IdleTracker::CountedThread::CountedThread(const IdleTracker* tracker)
    : previous_(std::exchange(countedBy, tracker))
{
}

IdleTracker::CountedThread::~CountedThread() { countedBy = previous_; }

int IdleTracker::busyCount()
{
    std::lock_guard lock(mutex_);
    return busy_;
}

} // namespace velmot::platform
