/*
 * Checks the saving, overwriting, clearing and file mode of the last transcript by reading its
 * file directly. The rows build on each other and need an empty store at the start, so
 * SelfTest::transcriptRecall keeps the earlier text, clears the store, runs them and puts the text
 * back even when a row throws.
 */
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <sys/stat.h>

namespace velmot {

namespace {

// The stored transcript after the day's expiry: nothing for a missing, empty or non-UTF-8 file.
std::optional<std::string> stored()
{
    TranscriptRecall::expire(std::chrono::system_clock::now());
    auto bytes = ScratchFiles::read(TranscriptRecall::fileURL());
    // The null test must come first, as the other two read through the optional.
    if (!bytes || bytes->empty() || !unicode::isValidUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

// Gives nullopt when the file cannot be examined, so a missing file fails the comparison with
// 0600.
std::optional<uint32_t> permissions(const std::filesystem::path& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // The mask drops the file type and keeps the permission bits: a regular file with mode 0100600
    // gives 0600.
    return static_cast<uint32_t>(info.st_mode & 07777);
}

void rows(Checks& checks)
{
    using Text = std::optional<std::string>;
    checks.expect(!stored().has_value(), true, "nothing stored reads as nil");
    TranscriptRecall::save("hello world");
    checks.expect(stored(), Text("hello world"), "a saved transcript round-trips");
    TranscriptRecall::save("");
    checks.expect(stored(), Text("hello world"), "an empty save does not wipe the last real transcript");
    TranscriptRecall::clear();
    // The store was cleared just before, so a transcript found now could only come from this empty
    // save.
    TranscriptRecall::save("");
    checks.expect(!stored().has_value(), true, "an empty save does not create a stored transcript");
    TranscriptRecall::save("hello world");
    checks.expect(stored(), Text("hello world"), "a later real save still lands");
    // Needs the file written by the save two rows up; after a clear there would be no mode to
    // read.
    checks.expect(permissions(TranscriptRecall::fileURL()), std::optional<uint32_t>(0600), "stored transcript is owner-only");
    TranscriptRecall::save("replaced");
    checks.expect(stored(), Text("replaced"), "saving overwrites — it is a last transcript, not a history");
    TranscriptRecall::clear();
    checks.expect(!stored().has_value(), true, "clear removes it");
}

// Puts the earlier transcript back, or leaves none when there was none.
void restore(const std::optional<std::string>& earlier)
{
    if (earlier) {
        TranscriptRecall::save(*earlier);
        return;
    }
    // Saving an empty text would not do, since an empty save leaves the stored transcript in
    // place.
    quietly("clear the scratch transcript", [] { TranscriptRecall::clear(); });
}

} // namespace

void SelfTest::transcriptRecall(Checks& checks)
{
    checks.heading("TranscriptRecall");
    checks.expect(TranscriptRecall::fileURL().string().find("Library/Caches/velmot") != std::string::npos, false,
        "the selftest works on a scratch copy, never the person's last transcript");
    // Must be read before the clear below. Reading also applies the expiry, so a transcript that
    // is already too old is not put back.
    const auto earlier = stored();
    try {
        TranscriptRecall::clear();
        rows(checks);
    } catch (...) {
        // The rows may stop halfway with their own text stored, so the earlier one is put back
        // before the exception goes on.
        restore(earlier);
        throw;
    }
    restore(earlier);
}

} // namespace velmot
