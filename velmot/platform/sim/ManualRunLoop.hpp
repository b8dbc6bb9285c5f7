#pragma once

#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/sim/ManualClock.hpp"

namespace velmot::platform::sim {

// The main sequence on virtual time. It never waits for time: time moves only when the test
// advances it, and then only while nothing else can run (no due main task, every background
// thread parked), so work happens in the order real time would give it.
class ManualRunLoop final : public RunLoop {
public:
    ManualRunLoop(ManualClock& clock, IdleTracker& tracker);
    ~ManualRunLoop() override;

    // Runs every due main task and waits (real time, with a watchdog) for busy background threads,
    // until nothing is left to do now.
    void runUntilIdle();
    // Moves virtual time on by `duration`, firing what falls due on the way in deadline order.
    void advance(Seconds duration);
    // The machine sleeps for `duration`: continuous deadlines that fell inside fire on wake.
    void systemSleep(Seconds duration);

    void run() override;
    void quit() override;
    void runUntil(Seconds uptimeDeadline) override;
    void runUntil(const std::function<bool()>& done) override;

    IdleTracker* idleTracker() override { return &tracker_; }

    // Extra work done whenever the loop settles (Qt's own events in widget tests).
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }

    static constexpr std::chrono::seconds kWatchdog { 10 };

protected:
    void wake() override;

private:
    std::optional<Seconds> nextDeadline();
    void stepTo(Seconds step);
    void moveTime(Seconds duration, const std::function<void()>& settle, const std::function<std::optional<Seconds>()>& next);
    // Moves time on by `duration` without running main tasks (a main-thread sleep).
    void sleepMain(Seconds duration);

    ManualClock& manualClock_;
    IdleTracker& tracker_;
    std::function<void()> idleHook_;
    bool quit_ = false;
    // Set by every post and newly scheduled timer: the loop looks again even while background work
    // is busy (that work may be waiting for a main task that is due now).
    std::atomic<bool> woken_ { false };
};

} // namespace velmot::platform::sim
