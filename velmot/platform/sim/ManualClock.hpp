#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/RunLoop.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmot::platform::sim {

// Virtual time for tests: it moves only when the test (or the manual run loop) moves it.
// Threads that sleep on it park until virtual time reaches their deadline.
class ManualClock final : public Clock {
public:
    static constexpr std::chrono::seconds kDefaultWallStart { 1772442000 }; // 2026-03-02T09:00:00Z

    explicit ManualClock(IdleTracker& tracker, std::string zoneId = "UTC",
        std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::time_point(kDefaultWallStart),
        Seconds uptimeStart = Seconds(5000));
    ~ManualClock() override;

    std::chrono::system_clock::time_point wallNow() const override;
    Seconds uptime() const override;
    Seconds continuous() const override;
    std::optional<std::chrono::system_clock::time_point> bootTime() const override;
    const icu::TimeZone& localZone() const override;
    // On a background thread: parks until virtual time reaches the deadline (false when stopped
    // first). On the main thread: moves virtual time on by `duration`, through the run loop's
    // hook when one is installed.
    bool sleepFor(Seconds duration, ClockKind kind, std::stop_token stop = {}) const override;

    // Moves all three clocks and lets the sleepers that fell due go on.
    void advance(Seconds duration);
    // The machine sleeps: wall and continuous time move, uptime does not.
    void systemSleep(Seconds duration);
    void setWall(std::chrono::system_clock::time_point wall);

    // Time until the earliest parked sleeper is due.
    std::optional<Seconds> nextSleeperDue() const;
    // Lets sleepers whose deadline has come go on.
    void releaseSleepers();
    // The simulated machine goes away: every sleep, now and later, ends at once as stopped.
    void stopSleepers();

    // nullptr puts back the default: a main-thread sleep simply moves the clocks.
    void setMainSleepHook(std::function<void(Seconds)> hook);
    void setMainThread(std::thread::id id) { mainThread_ = id; }

private:
    struct Sleeper {
        ClockKind kind;
        Seconds deadline;
        bool counted; // the sleeping thread's work is counted by the tracker
        bool released = false; // going on (deadline reached or stopped); counted busy again
    };
    Seconds nowLocked(ClockKind kind) const { return kind == ClockKind::uptime ? uptime_ : continuous_; }
    // With the lock held.
    void release(Sleeper& sleeper) const;
    void releaseDue() const;

    IdleTracker& tracker_;
    std::unique_ptr<icu::TimeZone> zone_;
    mutable std::mutex mutex_;
    mutable std::condition_variable moved_;
    mutable std::vector<Sleeper*> sleepers_;
    bool stopped_ = false;
    std::chrono::system_clock::time_point wall_;
    std::chrono::system_clock::time_point boot_;
    Seconds uptime_;
    Seconds continuous_;
    std::function<void(Seconds)> mainSleep_;
    std::thread::id mainThread_;
};

} // namespace velmot::platform::sim
