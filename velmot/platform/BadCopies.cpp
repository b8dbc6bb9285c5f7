/*
 * Names, finds and prunes the set-aside copies of a state file. The three functions share one
 * naming scheme: the infix, then a stamp running from year down to second at fixed width, so
 * sorting by name follows the local clock time of the copies. Pruning relies on that order and
 * takes its excess from the front of the list.
 */
#include "velmot/platform/BadCopies.hpp"

#include "velmot/platform/FileFaults.hpp"

#include <algorithm>
#include <string_view>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace velmot::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadInfix = ".bad-";

} // namespace

fs::path badCopyName(const fs::path& file, std::chrono::system_clock::time_point at, const icu::TimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale keeps the stamp's digits and calendar the same whatever the user's locale.
    icu::SimpleDateFormat style(icu::UnicodeString(u"yyyy-MM-dd-HHmmss"), icu::Locale("en_US_POSIX"), status);
    style.setTimeZone(zone);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    icu::UnicodeString text;
    style.format(static_cast<UDate>(ms), text);
    std::string stamp;
    text.toUTF8String(stamp);
    return file.parent_path() / (file.filename().string() + std::string(kBadInfix) + stamp);
}

std::vector<fs::path> badCopies(const fs::path& file)
{
    std::vector<fs::path> copies;
    // A bare file name has an empty parent path, which cannot be listed.
    auto folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (FileFaults::check(folder, FileOp::list))
        return copies;
    auto prefix = file.filename().string() + std::string(kBadInfix);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix))
            copies.push_back(it->path());
    std::sort(copies.begin(), copies.end(),
        [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return copies;
}

void pruneBadCopies(const fs::path& file, size_t kept)
{
    auto copies = badCopies(file);
    if (copies.size() <= kept)
        return;
    // With 5 copies and `kept` 3, indexes 0 and 1 go. The return above keeps this unsigned
    // subtraction from wrapping.
    for (size_t i = 0; i < copies.size() - kept; ++i) {
        if (FileFaults::check(copies[i], FileOp::remove))
            continue;
        std::error_code ignored;
        fs::remove(copies[i], ignored);
    }
}

} // namespace velmot::platform
