#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace velmot {

// The opt-in, owner-only log of every landed take's text: one line per take (its text kept as
// landed, line breaks included), rotated once to "<log>.1" when it reaches kCap. Main sequence.
namespace TranscriptLog {

    inline constexpr uintmax_t kCap = 262144; // a log this large is rotated before the next entry

    // ~/Library/Caches/velmot/transcripts.log.
    std::filesystem::path url();

    // Appends "<UTC time> <took with two decimals>s <text>\n" to `log`. Writes nothing once the
    // uninstaller began. Never throws: a failure is logged as a stamped line and the take goes on.
    void append(std::string_view text, double took, std::chrono::system_clock::time_point at,
        const std::filesystem::path& log);

} // namespace TranscriptLog

} // namespace velmot
