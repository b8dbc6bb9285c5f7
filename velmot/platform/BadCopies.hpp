#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velmot::platform {

// Where a set-aside copy of a state file that does not read goes: beside it, named file + ".bad-"
// + the local "yyyy-MM-dd-HHmmss" of `at` in `zone`.
std::filesystem::path badCopyName(
    const std::filesystem::path& file, std::chrono::system_clock::time_point at, const icu::TimeZone& zone);

// The set-aside copies of `file` in its folder, oldest name first; an unlistable folder has none.
std::vector<std::filesystem::path> badCopies(const std::filesystem::path& file);

// Keeps the `kept` newest set-aside copies of `file` (the names that sort last).
void pruneBadCopies(const std::filesystem::path& file, size_t kept = 3);

} // namespace velmot::platform
