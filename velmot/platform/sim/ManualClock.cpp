#include "velmot/platform/sim/ManualClock.hpp"

#include <algorithm>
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
    if (std::this_thread::get_id() == mainThread_) {
        if (mainSleep_)
            mainSleep_(duration);
        return true;
    }
    std::unique_lock lock(mutex_);
    Sleeper sleeper { kind, nowLocked(kind) + duration };
    sleepers_.push_back(&sleeper);
    tracker_.parked();
    bool finished = moved_.wait(lock, stop, [&] { return nowLocked(kind) >= sleeper.deadline; });
    std::erase(sleepers_, &sleeper);
    if (!sleeper.released)
        tracker_.busy();
    return finished;
}

void ManualClock::advance(Seconds duration)
{
    std::lock_guard lock(mutex_);
    auto step = std::chrono::duration_cast<system_clock::duration>(duration);
    wall_ += step;
    uptime_ += duration;
    continuous_ += duration;
}

void ManualClock::systemSleep(Seconds duration)
{
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<system_clock::duration>(duration);
    continuous_ += duration;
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
        Seconds left = sleeper->deadline - nowLocked(sleeper->kind);
        if (!next || left < *next)
            next = left;
    }
    return next;
}

void ManualClock::releaseSleepers()
{
    bool anyDue = false;
    {
        std::lock_guard lock(mutex_);
        for (auto* sleeper : sleepers_)
            if (!sleeper->released && nowLocked(sleeper->kind) >= sleeper->deadline) {
                anyDue = true;
                sleeper->released = true;
                // Counted busy again right now, before the woken thread runs, so the loop
                // waits for it instead of moving time past it.
                tracker_.busy();
            }
    }
    if (anyDue)
        moved_.notify_all();
}

} // namespace velmot::platform::sim
