#pragma once

#include "velmot/platform/Types.hpp"

#include <optional>
#include <stop_token>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velmot::platform {

// uptime stops while the machine sleeps; continuous counts through sleep.
enum class ClockKind { uptime, continuous };

// A delay or duration as the clocks take it: negative or not a number reads as none (a NaN would
// otherwise be a deadline that is never reached and never passed).
inline Seconds nonNegative(Seconds duration)
{
    return duration > Seconds::zero() ? duration : Seconds::zero();
}

// Every reading of time goes through here, so tests can drive time. Any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    virtual Seconds uptime() const = 0;
    virtual Seconds continuous() const = 0;
    virtual std::optional<std::chrono::system_clock::time_point> bootTime() const = 0;
    // The zone "local time" means; fixed for the life of the clock.
    virtual const icu::TimeZone& localZone() const = 0;
    // Blocks the calling thread for `duration` on the given clock. False when stopped early.
    virtual bool sleepFor(Seconds duration, ClockKind kind, std::stop_token stop = {}) const = 0;

    Seconds now(ClockKind kind) const { return kind == ClockKind::uptime ? uptime() : continuous(); }
};

// The machine's clocks: wall time, CLOCK_MONOTONIC (stops in suspend, like the system uptime the
// program was designed for), CLOCK_BOOTTIME, /proc/stat's boot time, and ICU's default zone or a
// pinned one.
class SystemClock final : public Clock {
public:
    explicit SystemClock(std::optional<std::string> zoneId = std::nullopt);
    ~SystemClock() override;
    std::chrono::system_clock::time_point wallNow() const override;
    Seconds uptime() const override;
    Seconds continuous() const override;
    std::optional<std::chrono::system_clock::time_point> bootTime() const override;
    const icu::TimeZone& localZone() const override;
    bool sleepFor(Seconds duration, ClockKind kind, std::stop_token stop = {}) const override;

private:
    std::unique_ptr<icu::TimeZone> zone_;
};

} // namespace velmot::platform
