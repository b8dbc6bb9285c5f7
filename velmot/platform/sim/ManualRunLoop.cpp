/*
 * Drives main tasks, timers and background threads on a manual clock by alternating two phases:
 * runUntilIdle drains what is due now, then stepTo moves the clock to a deadline, which makes more
 * work due. advance and runUntil repeat that pair, while sleepMain moves time with main tasks held
 * back. The tracker's busy count tells when background threads have settled.
 */
#include "velmot/platform/sim/ManualRunLoop.hpp"

#include "velmot/platform/Error.hpp"

namespace velmot::platform::sim {

ManualRunLoop::ManualRunLoop(ManualClock& clock, IdleTracker& tracker)
    : RunLoop(clock)
    , manualClock_(clock)
    , tracker_(tracker)
{
    manualClock_.setMainThread(std::this_thread::get_id());
    manualClock_.setMainSleepHook([this](Seconds d) { sleepMain(d); });
}

// The hook captures this and the clock is held by reference, so a hook left behind would call a
// loop that is gone.
ManualRunLoop::~ManualRunLoop() { manualClock_.setMainSleepHook(nullptr); }

void ManualRunLoop::wake()
{
    woken_.store(true);
    tracker_.notify();
}

void ManualRunLoop::runUntilIdle()
{
    assertMain();
    for (;;) {
        if (idleHook_)
            idleHook_();
        // Read before looking for posted tasks: work posts its reply and only then goes idle, so a
        // count of zero seen first means every reply is already in the queue.
        bool settled = tracker_.busyCount() == 0;
        if (runDue())
            continue;
        if (settled)
            return;
        if (!tracker_.waitIdle(kWatchdog, [this] { return woken_.exchange(false) || core_.hasPosted(); }))
            throw Error("run loop: background work did not settle within the watchdog");
    }
}

std::optional<Seconds> ManualRunLoop::nextDeadline()
{
    auto timer = core_.nextDue(clock_);
    auto sleeper = manualClock_.nextSleeperDue();
    if (timer && sleeper)
        return std::min(*timer, *sleeper);
    return timer ? timer : sleeper;
}

void ManualRunLoop::stepTo(Seconds step)
{
    if (step > Seconds::zero())
        manualClock_.advance(step);
    else
        manualClock_.releaseSleepers();
}

void ManualRunLoop::moveTime(Seconds duration, const std::function<void()>& settle, const std::function<std::optional<Seconds>()>& next)
{
    // Step from deadline to deadline so that everything due on the way sees its own time.
    Seconds left = duration;
    // With 5 s to go and deadlines in 2 s and 5 s, the steps are 2 s and 3 s; once nothing more is
    // due, a last step of zero releases sleepers. An overdue deadline steps by zero and leaves the
    // remainder whole.
    for (;;) {
        settle();
        auto due = next();
        if (!due || *due > left) {
            stepTo(left);
            return;
        }
        Seconds step = std::max(*due, Seconds::zero());
        stepTo(step);
        left -= step;
    }
}

void ManualRunLoop::advance(Seconds duration)
{
    assertMain();
    moveTime(duration, [this] { runUntilIdle(); }, [this] { return nextDeadline(); });
    // moveTime ends on a clock step, so what that step made due has still to run.
    runUntilIdle();
}

// Main timers are left out of the deadlines: nothing here would run one, so once due it would make
// moveTime step by zero for ever.
void ManualRunLoop::sleepMain(Seconds duration)
{
    // Other threads go on; no main task runs while the main thread sleeps.
    moveTime(
        duration,
        [this] {
            if (tracker_.busyCount() > 0 && !tracker_.waitIdle(kWatchdog, [] { return false; }))
                throw Error("run loop: background work did not settle within the watchdog");
        },
        [this] { return manualClock_.nextSleeperDue(); });
}

void ManualRunLoop::systemSleep(Seconds duration)
{
    assertMain();
    runUntilIdle();
    manualClock_.systemSleep(duration);
    runUntilIdle();
}

void ManualRunLoop::run()
{
    quit_ = false;
    runUntil([this] { return quit_; });
}

void ManualRunLoop::quit()
{
    quit_ = true;
    wake();
}

void ManualRunLoop::runUntil(Seconds uptimeDeadline)
{
    Seconds left = uptimeDeadline - clock_.uptime();
    if (left > Seconds::zero())
        advance(left);
    else
        runUntilIdle();
}

void ManualRunLoop::runUntil(const std::function<bool()>& done)
{
    for (;;) {
        // done is asked only once the loop is idle, so after quit the work already due still runs
        // before run returns.
        runUntilIdle();
        if (done())
            return;
        auto next = nextDeadline();
        if (!next)
            throw Error("run loop: would block forever (nothing is pending)");
        stepTo(std::max(*next, Seconds::zero()));
    }
}

} // namespace velmot::platform::sim
