#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace velmot::platform {
class Clock;
}

namespace velmot::Heartbeat {

using Date = std::chrono::system_clock::time_point;

struct Beat {
    Date at;
    bool clean = false;
    bool operator==(const Beat&) const = default;
};

// <home>/Library/Application Support/velmot/heartbeat.json (this folder is lower case).
std::filesystem::path url(const std::filesystem::path& home);

// When the machine last booted (the clock reads /proc/stat's btime); nothing when unknown.
std::optional<Date> bootTime(const platform::Clock& clock);

// One beat, written atomically and durably with the default file mode; failures are logged.
// Nothing is written once the uninstaller has begun.
void write(const Beat& beat, const std::filesystem::path& url);

// The last beat; a missing file or one that does not decode (both members required) is none.
std::optional<Beat> read(const std::filesystem::path& url);

// The unclean-exit notice, or nothing when there is nothing to say. The time is written in
// `locale` and `zone`.
std::optional<std::string> uncleanExit(const std::optional<Beat>& beat, std::optional<Date> bootedAt,
    const icu::TimeZone& zone, const icu::Locale& locale = icu::Locale::getDefault());

} // namespace velmot::Heartbeat
