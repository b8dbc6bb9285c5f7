#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The record of an update that was about to be installed, kept until the next launch tells
// whether it did: ~/Library/Caches/velmot/update-attempt.json. Dates are stored as seconds since
// 2001-01-01 00:00:00 UTC. Any thread.
struct UpdateAttempt {
    using Date = std::chrono::system_clock::time_point;
    enum class Verdict { none, clear, show, announce };

    std::string version;
    std::string build;
    std::optional<std::string> download;
    Date at;
    bool announced = false;
    bool operator==(const UpdateAttempt&) const = default;

    static std::filesystem::path url(const std::filesystem::path& home);
    // Nothing for a missing file or one that does not decode.
    static std::optional<UpdateAttempt> read(const std::filesystem::path& url);
    static std::optional<UpdateAttempt> decode(std::string_view text);
    // Without a record: none. A record of a newer build from the last day: show once announced,
    // else announce. Anything else: clear.
    static Verdict verdict(const std::optional<UpdateAttempt>& record, std::string_view runningBuild, Date now);
    // Whether build `a` is newer than build `b`, comparing dotted numbers part by part.
    static bool newer(std::string_view a, std::string_view b);

    // Atomically, creating the folder; errors are ignored.
    void write(const std::filesystem::path& url) const;
    // A missing file or a failed deletion is ignored.
    static void clear(const std::filesystem::path& url);
};

} // namespace velmot
