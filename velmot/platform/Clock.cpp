/*
 * Turns kernel clock readings into Seconds and builds a stoppable sleep on them. One helper serves
 * both uptime and continuous, and sleepFor reads time through now(kind), so its deadline and every
 * later check use the same clock. The time zone is chosen once, in the constructor.
 */
#include "velmot/platform/Clock.hpp"

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unicode/timezone.h>

namespace velmot::platform {

namespace {
Seconds readClock(clockid_t id)
{
    timespec ts {};
    ::clock_gettime(id, &ts);
    // Whole seconds and nanoseconds are joined as a fraction: 12 s and 500,000,000 ns give 12.5.
    return Seconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}
} // namespace

SystemClock::SystemClock(std::optional<std::string> zoneId)
    : zone_(zoneId ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zoneId))
                   : icu::TimeZone::createDefault())
{
}

// Defined here because the header only forward-declares icu::TimeZone, and unique_ptr needs the
// full type to delete it.
SystemClock::~SystemClock() = default;

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

Seconds SystemClock::uptime() const { return readClock(CLOCK_MONOTONIC); }

Seconds SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }

std::optional<std::chrono::system_clock::time_point> SystemClock::bootTime() const
{
    std::ifstream stat("/proc/stat");
    std::string key;
    while (stat >> key) {
        if (key == "btime") {
            long long seconds = 0;
            if (stat >> seconds)
                return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
            return std::nullopt;
        }
        // Drops the rest of the line so that the next read takes a line's first word as the key.
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

const icu::TimeZone& SystemClock::localZone() const { return *zone_; }

bool SystemClock::sleepFor(Seconds duration, ClockKind kind, std::stop_token stop) const
{
    Seconds deadline = now(kind) + nonNegative(duration);
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        Seconds left = deadline - now(kind);
        if (left <= Seconds::zero())
            return true;
        // Nothing notifies wakeUp and the predicate stays false, so the wait ends by timeout or
        // stop request; the loop then checks both again.
        wakeUp.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(left),
            [] { return false; });
    }
    return false;
}

} // namespace velmot::platform
