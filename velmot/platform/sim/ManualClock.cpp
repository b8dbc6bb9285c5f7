#include "velmot/platform/sim/ManualClock.hpp"

#include <algorithm>
#include <stop_token>
#include <unicode/timezone.h>

namespace velmot::platform::sim {

using std::chrono::system_clock;

ManualClock::ManualClock(IdleTracker& tracker, std::string zoneId, system_clock::time_point wallStart, Seconds uptimeStart)
    : tracker_(tracker)
    , zone_(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)))
    , wall_(wallStart)
    , boot_(wallStart - std::chrono::duration_cast<system_clock::duration>(uptimeStart))
    , uptime_(uptimeStart)
    , continuous_(uptimeStart)
    , mainThread_(std::this_thread::get_id())
{
    setMainSleepHook(nullptr);
}

ManualClock::~ManualClock() = default;

system_clock::time_point ManualClock::wallNow() const
{
    std::lock_guard lock(mutex_);
    return wall_;
}

Seconds ManualClock::uptime() const
{
    std::lock_guard lock(mutex_);
    return uptime_;
}

Seconds ManualClock::continuous() const
{
    std::lock_guard lock(mutex_);
    return continuous_;
}

std::optional<system_clock::time_point> ManualClock::bootTime() const
{
    // Whole seconds, as the kernel reports it.
    return std::chrono::floor<std::chrono::seconds>(boot_);
}

const icu::TimeZone& ManualClock::localZone() const { return *zone_; }

bool ManualClock::sleepFor(Seconds duration, ClockKind kind, std::stop_token stop) const
{
    duration = nonNegative(duration);
    if (std::this_thread::get_id() == mainThread_) {
        mainSleep_(duration);
        return true;
    }
    // Only a counted thread parks: a thread the tracker does not count must not make counted work
    // look parked.
    Sleeper sleeper { kind, Seconds::zero(), tracker_.countsCallingThread() };
    // Registered before the thread parks, so a stop requested while it is parked counts it busy
    // again before request_stop() returns, as a release does.
    std::stop_callback onStop(stop, [this, &sleeper] {
        std::lock_guard lock(mutex_);
        release(sleeper);
        moved_.notify_all();
    });
    std::unique_lock lock(mutex_);
    sleeper.deadline = nowLocked(kind) + duration;
    sleepers_.push_back(&sleeper);
    if (sleeper.counted)
        tracker_.parked();
    if (stopped_ || nowLocked(kind) >= sleeper.deadline)
        release(sleeper);
    moved_.wait(lock, [&] { return sleeper.released; });
    std::erase(sleepers_, &sleeper);
    bool reached = nowLocked(kind) >= sleeper.deadline;
    lock.unlock(); // before the stop callback goes: a running callback may be waiting for the lock
    return reached;
}

void ManualClock::release(Sleeper& sleeper) const
{
    if (sleeper.released)
        return;
    sleeper.released = true;
    // Counted busy again right now, before the woken thread runs, so the loop waits for it
    // instead of moving time past it.
    if (sleeper.counted)
        tracker_.busy();
}

void ManualClock::releaseDue() const
{
    for (auto* sleeper : sleepers_)
        if (nowLocked(sleeper->kind) >= sleeper->deadline)
            release(*sleeper);
}

void ManualClock::advance(Seconds duration)
{
    {
        std::lock_guard lock(mutex_);
        auto step = std::chrono::duration_cast<system_clock::duration>(duration);
        wall_ += step;
        uptime_ += duration;
        continuous_ += duration;
        releaseDue();
    }
    moved_.notify_all();
}

void ManualClock::systemSleep(Seconds duration)
{
    {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<system_clock::duration>(duration);
        continuous_ += duration;
        releaseDue();
    }
    moved_.notify_all();
}

void ManualClock::setWall(system_clock::time_point wall)
{
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::optional<Seconds> ManualClock::nextSleeperDue() const
{
    std::lock_guard lock(mutex_);
    std::optional<Seconds> next;
    for (const auto* sleeper : sleepers_) {
        if (sleeper->released)
            continue;
        Seconds left = sleeper->deadline - nowLocked(sleeper->kind);
        if (!next || left < *next)
            next = left;
    }
    return next;
}

void ManualClock::releaseSleepers()
{
    {
        std::lock_guard lock(mutex_);
        releaseDue();
    }
    moved_.notify_all();
}

void ManualClock::stopSleepers()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto* sleeper : sleepers_)
            release(*sleeper);
    }
    moved_.notify_all();
}

void ManualClock::setMainSleepHook(std::function<void(Seconds)> hook)
{
    if (!hook)
        hook = [this](Seconds duration) { advance(duration); };
    mainSleep_ = std::move(hook);
}

} // namespace velmot::platform::sim
