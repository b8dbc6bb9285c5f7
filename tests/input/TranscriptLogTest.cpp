/*
 * These tests append entries to a transcript log under the simulated home folder and judge the
 * outcome by the files on disk and by what reaches stderr. They follow one append through its
 * steps: the stop flag, rotation of a full log, opening, narrowing the mode and writing the line.
 * The fixture's paths come from the environment, so it has to exist before they are worked out.
 */
#include "velmot/input/TranscriptLog.hpp"

#include "text/FileHelpers.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimEnvironment;
using testing::contents;
using testing::writeFile;

const auto kLanded = std::chrono::system_clock::time_point(std::chrono::seconds(1797091403)); // 2026-12-12T16:03:23Z

// Gives the permission bits without the file type. A file that cannot be examined gives 0, so a
// missing log fails a comparison with 0600.
mode_t modeOf(const fs::path& file)
{
    struct stat info;
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class TranscriptLogTest : public ::testing::Test {
protected:
    SimEnvironment env;
    fs::path log = TranscriptLog::url();
    fs::path rotated = fs::path(log.string() + ".1");
};

TEST_F(TranscriptLogTest, theFirstEntryMakesAnOwnerOnlyLog)
{
    EXPECT_EQ(log, env.home() / "Library/Caches/velmot/transcripts.log");
    TranscriptLog::append("first take", 0.5, kLanded, log);
    EXPECT_EQ(contents(log), "2026-12-12T16:03:23Z 0.50s first take\n");
    EXPECT_EQ(modeOf(log), 0600u);

    // Line breaks inside a take are written as they are; fractions of a second are not.
    TranscriptLog::append("two\nlines", 12.345, kLanded + std::chrono::milliseconds(999), log);
    // The duration is rounded to two places, so 12.345 is written as 12.35, while the extra 999 ms
    // leave the time stamp at second 23.
    EXPECT_EQ(contents(log), "2026-12-12T16:03:23Z 0.50s first take\n2026-12-12T16:03:23Z 12.35s two\nlines\n");
}

TEST_F(TranscriptLogTest, aFullLogIsRotatedBeforeTheNextEntry)
{
    // Only one rotation is kept: a log that has reached exactly the cap is moved over the older
    // one, whose text is lost.
    writeFile(rotated, "an older rotation");
    writeFile(log, std::string(TranscriptLog::kCap, 'x'));
    TranscriptLog::append("after the cap", 1, kLanded, log);
    EXPECT_EQ(fs::file_size(rotated), TranscriptLog::kCap);
    EXPECT_EQ(contents(log), "2026-12-12T16:03:23Z 1.00s after the cap\n");

    // The size is checked before writing, so one byte below the cap still takes the whole entry
    // and the log ends up over the cap.
    writeFile(log, std::string(TranscriptLog::kCap - 1, 'x'));
    TranscriptLog::append("below the cap", 1, kLanded, log);
    EXPECT_EQ(fs::file_size(log), TranscriptLog::kCap - 1 + std::string("2026-12-12T16:03:23Z 1.00s below the cap\n").size());
    EXPECT_EQ(fs::file_size(rotated), TranscriptLog::kCap); // untouched
}

TEST_F(TranscriptLogTest, anExistingLogIsNarrowedToOwnerOnly)
{
    writeFile(log, "earlier\n");
    // Set explicitly, because the mode of a newly made file depends on the umask.
    fs::permissions(log, fs::perms(0644));
    TranscriptLog::append("next", 0.25, kLanded, log);
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(contents(log), "earlier\n2026-12-12T16:03:23Z 0.25s next\n");
}

TEST_F(TranscriptLogTest, nothingIsWrittenOnceTheUninstallerBegan)
{
    platform::StateWrites::stopped = true;
    TranscriptLog::append("during the uninstall", 1, kLanded, log);
    // The flag is shared by the whole process. It is cleared before the checks, since later tests
    // would otherwise write nothing.
    platform::StateWrites::stopped = false;
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(log.parent_path()));
}

TEST_F(TranscriptLogTest, failuresAreLoggedAndSwallowed)
{
    writeFile(log, std::string(TranscriptLog::kCap, 'x'));
    platform::FaultPlan plan;
    // The rename fails once, so the full log cannot be moved aside. The entry is then given up,
    // not added beyond the cap.
    plan.fail(log, platform::FileOp::rename, EACCES, 1);
    platform::FileFaults::Scope scope(plan);
    ::testing::internal::CaptureStderr();
    TranscriptLog::append("skipped", 1, kLanded, log);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" transcript log not written: rename "), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(log), TranscriptLog::kCap); // the full log stays, the entry is skipped

    plan.fail(log.parent_path(), platform::FileOp::write, EIO, 1);
    // A short log needs no rotation, so this append gets as far as opening the file, where the
    // fault on the folder stops it.
    fs::remove(log);
    writeFile(log, "short\n");
    ::testing::internal::CaptureStderr();
    TranscriptLog::append("unwritten", 1, kLanded, log);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("transcript log not written: open "), std::string::npos) << err;
    EXPECT_EQ(contents(log), "short\n");
}

} // namespace
} // namespace velmot
