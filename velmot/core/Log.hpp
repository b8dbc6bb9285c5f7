#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velmot {

// Writes "<stamp> <message>\n" to standard error in one write. The stamp is local time as
// 2025-01-31T14:05:09.123+0100 (zero offset written Z); the zone is fixed by the first line the
// process writes. Any thread.
void logStamped(std::string_view message);

// The stamp of `time` in `zone`, in the form logStamped writes.
std::string formatStamp(std::chrono::system_clock::time_point time, const icu::TimeZone& zone);

} // namespace velmot
