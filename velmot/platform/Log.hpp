#pragma once

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velmot {

namespace platform {
    class Clock;
}

// Writes "<stamp> <message>\n" to standard error in one write. The stamp is local time as
// 2025-01-31T14:05:09.123+0100 (zero offset written Z): the time and zone of the clock given to
// useLogClock(), or without one the machine's time in the process's zone at the first line it
// writes. Any thread.
void logStamped(std::string_view message);

// Writes `line` and a line feed to standard error, unstamped, in one write: a line is written
// whole or not at all, never run into a line of another thread. Any thread.
void logLine(std::string_view line);

// While one lives, the lines that logStamped and logLine write are kept in it instead of going
// to standard error; the newest of nested ones keeps them. For simulations inside a self-check,
// whose lines say something only when the check fails. Lines come from any thread; the object is
// made and ended on one.
class KeptLog {
public:
    KeptLog();
    ~KeptLog();
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;

    // The lines kept so far, without their line feeds.
    std::vector<std::string> lines() const;

private:
    friend void keepLine(KeptLog& log, std::string line);

    KeptLog* outer_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The clock whose wall time and local zone stamp the lines (a clock's zone is fixed for its
// life); null puts back the machine's. The clock must outlive its use here: set it back to null
// before it goes.
void useLogClock(const platform::Clock* clock);

// Runs `step`, for work whose failure must not stop what follows: an exception it throws is
// logged as "could not <what>: <message>" and goes no further. Any thread.
template <class Step> void quietly(std::string_view what, Step&& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        logStamped("could not " + std::string(what) + ": " + error.what());
    }
}

// The stamp of `time` in `zone`, in the form logStamped writes.
std::string formatStamp(std::chrono::system_clock::time_point time, const icu::TimeZone& zone);

} // namespace velmot
