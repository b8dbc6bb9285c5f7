/*
 * Appends one entry per take to a text log, moving a full log aside first. append() formats the
 * whole entry, looks at the size on disk and calls rotate() before writing, so an entry is added
 * to one log or the other. When rotating or writing throws, a stamped log line takes the entry's
 * place.
 */
#include "velmot/input/TranscriptLog.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::TranscriptLog {

namespace fs = std::filesystem;

namespace {

std::string utcStamp(std::chrono::system_clock::time_point at)
{
    // Floored first, so the fraction is dropped and not rounded: 12:00:07.9 is stamped 12:00:07Z.
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(at));
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Moves a full log aside, replacing an earlier rotated one.
void rotate(const fs::path& log)
{
    fs::path rotated = log;
    rotated += ".1";
    ::unlink(rotated.c_str());
    if (auto code = platform::FileFaults::check(log, platform::FileOp::rename))
        throw PosixError("rename " + log.string(), *code);
    if (::rename(log.c_str(), rotated.c_str()) != 0)
        throw PosixError("rename " + log.string(), errno);
}

} // namespace

fs::path url() { return platform::Environment::home() / "Library/Caches/velmot/transcripts.log"; }

void append(std::string_view text, double took, std::chrono::system_clock::time_point at, const fs::path& log)
{
    if (platform::StateWrites::stopped.load())
        return;
    std::string entry = fmt::format("{} {:.2f}s {}\n", utcStamp(at), took, text);
    try {
        struct stat info;
        // The size is read before the entry is added, so the log can end above kCap by one entry.
        // A log that does not exist yet fails lstat and is not rotated.
        if (::lstat(log.c_str(), &info) == 0 && static_cast<uintmax_t>(info.st_size) >= kCap)
            rotate(log);
        PrivateFile::append(entry, log);
    } catch (const std::exception& error) {
        logStamped(std::string("transcript log not written: ") + error.what());
    }
}

} // namespace velmot::TranscriptLog
