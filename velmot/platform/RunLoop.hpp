#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Types.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmot::platform {

class IdleTracker;

// A scheduled piece of work that can be called off. A cancelled item never runs. Any thread.
class Cancelable {
public:
    Cancelable() = default;
    explicit Cancelable(std::shared_ptr<std::atomic<bool>> flag)
        : flag_(std::move(flag))
    {
    }
    void cancel() const
    {
        if (flag_)
            flag_->store(true);
    }
    bool isCancelled() const { return !flag_ || flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// A repeating timer on the main sequence. Invalidated when destroyed, so its task never outlives
// the owner that holds it.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    explicit RepeatingTimer(Cancelable handle)
        : handle_(std::move(handle))
    {
    }
    RepeatingTimer(RepeatingTimer&&) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept
    {
        if (this != &other) {
            invalidate();
            handle_ = std::move(other.handle_);
            other.handle_ = {};
        }
        return *this;
    }
    ~RepeatingTimer() { invalidate(); }
    void invalidate() { handle_.cancel(); }
    bool isValid() const { return !handle_.isCancelled(); }

private:
    Cancelable handle_;
};

// The state both run-loop backends share: the FIFO of posted tasks, one timer list keyed by
// (clock kind, deadline, sequence number: equal deadlines fire in scheduling order), and the
// table of signal handlers. Backends differ only in how they wait.
class MainQueueCore {
public:
    struct Timer {
        ClockKind kind;
        Seconds deadline;
        uint64_t sequence;
        Seconds interval; // zero: one-shot
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<Task> task;
    };

    // Appends to the posted queue; waking the backend is the caller's business.
    void post(Task task);
    Cancelable schedule(ClockKind kind, Seconds deadline, Seconds interval, Task task);

    // Runs the tasks posted so far (not the ones they post), one at a time from the front, so a
    // task that pumps the loop itself lets the tasks queued before it go first. Answers how many ran.
    size_t runPosted();
    // Moves every due timer's task to the posted queue, earliest deadline first.
    size_t releaseDue(const Clock& clock);
    // Time until the earliest live timer is due, if any.
    std::optional<Seconds> nextDue(const Clock& clock);
    bool hasPosted();

    std::vector<Task> signalHandlers(int signo);
    Subscription addSignalHandler(int signo, Task task);

private:
    std::mutex mutex_;
    std::deque<Task> posted_;
    std::vector<Timer> timers_;
    uint64_t nextSequence_ = 0;
    struct Handler {
        uint64_t id;
        int signo;
        std::shared_ptr<Task> task;
        std::shared_ptr<std::atomic<bool>> live; // false once unsubscribed: a delivery still queued is dropped
    };
    // Shared with the subscriptions (weakly), so one that outlives the loop ends quietly.
    struct SignalTable {
        std::mutex mutex;
        std::vector<Handler> handlers;
        uint64_t nextId = 0;
    };
    std::shared_ptr<SignalTable> signals_ = std::make_shared<SignalTable>();
};

// The main sequence: whatever must run on the main thread, the main queue and the main run loop
// are one and the same here. One backend is installed per process (manual on virtual time in
// tests, Qt-hosted in the executable); components never see the difference.
class RunLoop {
public:
    explicit RunLoop(const Clock& clock);
    virtual ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop installed for this process, or nullptr when the command runs without one.
    static RunLoop* current();

    // [any thread] FIFO.
    void post(Task task);
    // [any thread] Runs `task` on the main sequence once `delay` has passed on `kind`'s clock.
    Cancelable postDelayed(Seconds delay, ClockKind kind, Task task);
    // [main] Fires every `interval` until invalidated. The tolerance is dropped: timers fire on time.
    RepeatingTimer repeating(Seconds interval, Seconds tolerance, Task task);

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    void assertMain() const;

    const Clock& clock() const { return clock_; }

    // [main] Runs until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // [main] Nested pumping: until the uptime deadline, or until `done` answers true.
    virtual void runUntil(Seconds uptimeDeadline) = 0;
    virtual void runUntil(const std::function<bool()>& done) = 0;

    // The tracker of background work a loop on virtual time waits for; nullptr on real time.
    virtual IdleTracker* idleTracker() { return nullptr; }

    // [main] SIGINT/SIGTERM arrive here as tasks on the main sequence, never as the default action.
    Subscription onSignal(int signo, Task handler);
    // [any thread] Delivers a signal's handlers on the main sequence.
    void deliverSignal(int signo);

protected:
    // Called after a post or a newly scheduled timer: a waiting backend must look again.
    virtual void wake() = 0;
    // Runs what is due now: released timers and posted tasks. Answers whether anything ran.
    bool runDue();

    MainQueueCore core_;
    const Clock& clock_;

private:
    std::thread::id mainThread_;
};

// Tracks whether background threads are working, so a loop on virtual time knows when it may
// move time forward. Threads count as busy while running a task and parked while waiting.
class IdleTracker {
public:
    void busy();
    void parked();

    // Whether the calling thread's work is counted here (a queue, pool or blocking-runner thread).
    // Only such a thread parks while it sleeps on virtual time or waits for other counted work;
    // any other thread leaves the count alone, so it can never hide work that is still running.
    bool countsCallingThread() const;

    // Counts the calling thread's work here for the life of the scope (nullptr: counted nowhere).
    class CountedThread {
    public:
        explicit CountedThread(const IdleTracker* tracker);
        ~CountedThread();
        CountedThread(const CountedThread&) = delete;
        CountedThread& operator=(const CountedThread&) = delete;

    private:
        const IdleTracker* previous_;
    };

    // Waits (real time) until no thread is busy or `wakeUp` is true. False on time-out.
    bool waitIdle(std::chrono::milliseconds limit, const std::function<bool()>& wakeUp);
    void notify();
    int busyCount();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int busy_ = 0;
};

// One thread's wait for another's word, or for a stop, that a loop on virtual time can see
// through. A counted thread parks while it waits; whoever ends the wait counts it busy again,
// under the waiter's mutex and before going on, so the count never reads zero while the thread is
// on its way back to work: the sender of the word through wake(), a stop through the wait's own
// callback. The thread never listens to the stop token itself: the standard library may wake it
// on the stop before that callback has run, and then never run it. Guarded by the caller's mutex.
class CountedWait {
public:
    // [the waiting thread, `lock` held] Waits on `changed` until `ready()` (true) or until `stop`
    // is asked (false). Parks in `tracker` while it waits when the tracker counts this thread.
    template <class Mutex, class Condition, class Ready>
    bool wait(std::unique_lock<Mutex>& lock, Condition& changed, IdleTracker* tracker, std::stop_token stop, Ready ready)
    {
        if (ready())
            return true;
        bool stopped = false;
        Mutex& mutex = *lock.mutex();
        // Unlocked while the callback comes and goes: a stop already asked runs it at once here, and
        // one running on the stopper's thread takes the lock.
        lock.unlock();
        {
            std::stop_callback onStop(std::move(stop), [&] {
                std::lock_guard guard(mutex);
                stopped = true;
                wake();
                changed.notify_all();
            });
            lock.lock();
            // Parked only once the stop listens, and under the lock: a stop asked before is seen
            // here, one asked after counts the thread busy again.
            if (!stopped && !ready() && tracker && tracker->countsCallingThread()) {
                parked_ = tracker;
                tracker->parked();
            }
            changed.wait(lock, [&] { return stopped || ready(); });
            lock.unlock();
        }
        lock.lock();
        wake(); // keeps the count balanced should a word have come without wake()
        return ready();
    }

    // [the waker, the waiter's mutex held] Counts the waiting thread busy again if it is parked;
    // then make ready() true and notify.
    void wake()
    {
        if (auto* tracker = std::exchange(parked_, nullptr))
            tracker->busy();
    }

private:
    IdleTracker* parked_ = nullptr;
};

} // namespace velmot::platform
