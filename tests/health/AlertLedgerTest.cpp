/*
 * Checks the ledger of when each alert was last recorded, the heartbeat that tells a clean exit
 * from an unclean one, and the date text that both files hold. Most tests write below a temporary
 * home and then read the file through a second ledger or Heartbeat::read, as the next launch
 * would. Others garble the file, make file operations fail or stop state writes, and expect the
 * calls to carry on with what is in memory. Standard error is captured around calls that may log,
 * and one capture has to end before the next begins.
 */
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/health/IsoDate.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Date = AlertLedger::Date;

// A whole second, because the text form carries no fraction and a finer date would not compare
// equal after being stored. The day is a Friday, which the unclean exit message relies on.
const Date kStart = sys_days(year(2025) / 1 / 31) + 13h + 5min + 9s;

// Reads raw bytes, so that files can be compared exactly; a file that does not open gives an empty
// string.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory iterator promises no order. Tests use this to see that saving leaves
// nothing beside the file itself.
std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The flag is global to the process, so the destructor has to clear it or later tests could write
// nothing. It sets false and not the former value, so scopes must not be nested.
struct UninstallScope {
    UninstallScope() { platform::StateWrites::stopped = true; }
    ~UninstallScope() { platform::StateWrites::stopped = false; }
};

class AlertLedgerTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home;
    // Must stay below home: members are initialised in the order of declaration, and this one asks
    // home for its path.
    fs::path file = AlertLedger::url(home.path());
};

TEST(IsoDateTest, formsThatRead)
{
    // The fraction is cut off, not rounded: 9.999 seconds stay 09.
    EXPECT_EQ(IsoDate::format(kStart + 999ms), "2025-01-31T13:05:09Z");
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // A fraction, a day the calendar lacks, a space for the T and a missing offset are each
    // refused. Years are judged in UTC: 1678-01-01T00:00:00+01:00 is still 1677 and is refused,
    // while 2262-01-01T00:30:00+01:00 is 23:30 on the last day of 2261 and is read.
    const Case cases[] = {
        { "2025-01-31T13:05:09Z", kStart },
        { "2025-01-31T14:05:09+01:00", kStart },
        { "2025-01-31T13:05:09.5Z", std::nullopt },
        { "2025-02-30T13:05:09Z", std::nullopt },
        { "2025-01-31 13:05:09Z", std::nullopt },
        { "2025-01-31T13:05:09", std::nullopt },
        { "9999-01-31T13:05:09Z", std::nullopt },
        { "", std::nullopt },
        // The clock's years are counted after the offset.
        { "1678-01-01T00:00:00+01:00", std::nullopt },
        { "1678-01-01T00:00:00-01:00", sys_days(year(1678) / 1 / 1) + 1h },
        { "2261-12-31T23:30:00-01:00", std::nullopt },
        { "2262-01-01T00:30:00+01:00", sys_days(year(2261) / 12 / 31) + 23h + 30min },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = IsoDate::parse(c.text);
        EXPECT_EQ(date, c.date);
        if (date) {
            EXPECT_EQ(IsoDate::parse(IsoDate::format(*date)), date) << "what is kept reads back";
        }
    }
}

TEST_F(AlertLedgerTest, aDateAtTheEdgeOfTheClockNeverDropsTheLedgerAtTheNextLoad)
{
    // In UTC these are 23:00 on the last day of 1677, the first moment of 1678 and the first
    // moment of 2262: just outside, just inside and just outside the years that are read.
    for (const char* edge : { "1678-01-01T00:00:00+01:00", "1678-01-01T00:30:00+00:30", "2261-12-31T23:00:00-01:00" }) {
        SCOPED_TRACE(edge);
        // The doubled braces are fmt's way to write one brace; only the last pair takes the edge
        // date.
        PrivateFile::write(fmt::format(R"({{"kept":"2025-01-31T13:05:09Z","edge":"{}"}})", edge), file);
        {
            ::testing::internal::CaptureStderr();
            // This ledger stands for the first launch. What it logs is thrown away, since the edge
            // date may or may not be readable; what counts is the file it leaves behind.
            AlertLedger ledger(file);
            ::testing::internal::GetCapturedStderr();
            ledger.record("take.failed", kStart);
        }
        ::testing::internal::CaptureStderr();
        AlertLedger next(file);
        auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(next.last("take.failed"), kStart);
        // A complaint here would mean that the first ledger saved a date which its own reader
        // refuses, and one such date costs the whole ledger.
        EXPECT_EQ(log.find("unreadable"), std::string::npos) << slurp(file);
    }
}

TEST_F(AlertLedgerTest, bytesAfterRecordsAndTheNextLaunchReadsThem)
{
    {
        AlertLedger ledger(file);
        ledger.record("take.failed", kStart);
        ledger.record("doctor.microphone", kStart + 1h);
        ledger.record("take.secureInput Vault/Keys", kStart - 1s);
    }
    // Keys are written in sorted order and not in the order recorded, with no spaces, and a slash
    // is escaped as \/.
    EXPECT_EQ(slurp(file),
        R"({"doctor.microphone":"2025-01-31T14:05:09Z","take.failed":"2025-01-31T13:05:09Z",)"
        R"("take.secureInput Vault\/Keys":"2025-01-31T13:05:08Z"})");
    // Zeroed first, so that a failed stat shows up as a wrong mode below. Only the owner may read
    // and write the file.
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string> { "alerts.json" });

    // A second ledger on the same path has nothing but the file to go by, so it proves that each
    // record was saved.
    AlertLedger next(file);
    EXPECT_EQ(next.last("doctor.microphone"), kStart + 1h);
    EXPECT_EQ(next.dates().size(), 3u);
    EXPECT_EQ(next.last("unknown"), std::nullopt);
}

TEST_F(AlertLedgerTest, theSixtyFifthKeyDropsTheOldest)
{
    AlertLedger ledger(file);
    // key00 gets the earliest date, one second after kStart, and key63 the latest at 64 seconds,
    // so the order of age is known.
    for (int i = 0; i < 64; ++i)
        ledger.record(fmt::format("key{:02}", i), kStart + seconds(i + 1));
    ledger.record("key05", kStart + 100s); // replaces, does not grow
    EXPECT_EQ(ledger.dates().size(), 64u);
    // This would be the 65th key. key00 at one second goes, while key05 stays because its date had
    // moved from 6 to 100 seconds.
    ledger.record("late", kStart + 200s);
    EXPECT_EQ(ledger.dates().size(), 64u);
    EXPECT_EQ(ledger.last("key00"), std::nullopt);
    EXPECT_TRUE(ledger.last("key05"));
    // The limit holds in the saved file too, not just in memory.
    EXPECT_EQ(AlertLedger(file).dates().size(), 64u);
}

TEST_F(AlertLedgerTest, aGarbledFileStartsEmptyAndIsReplaced)
{
    // Broken JSON, an array, a date with a fraction and a number for a date: one entry that does
    // not read makes the whole file count as unreadable.
    const char* garbles[] = { "{not json", "[]", R"({"a":"2025-01-31T13:05:09.250Z"})", R"({"a":5})" };
    for (const char* garble : garbles) {
        SCOPED_TRACE(garble);
        PrivateFile::write(std::string_view(garble), file);
        ::testing::internal::CaptureStderr();
        AlertLedger ledger(file);
        auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ledger.dates().empty());
        EXPECT_NE(log.find("alert ledger unreadable — starting it again"), std::string::npos);
        EXPECT_EQ(slurp(file), garble) << "left in place until the next record";
        // The first record after a failed load replaces the file with just the new entry; nothing
        // of the old text is carried over.
        ledger.record("take.failed", kStart);
        EXPECT_EQ(slurp(file), R"({"take.failed":"2025-01-31T13:05:09Z"})");
        EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string> { "alerts.json" });
    }
    // A missing file is just an empty ledger, without a word.
    fs::remove(file);
    ::testing::internal::CaptureStderr();
    AlertLedger fresh(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AlertLedgerTest, writeFailureIsLoggedAndMemoryKeepsTheEntry)
{
    // Declared before the scope so that it is destroyed after it. Faults added once the scope is
    // open still count.
    platform::FaultPlan plan;
    platform::FileFaults::Scope scope(plan);
    // Both operations fail, so the save breaks at whichever comes first.
    plan.fail(file.parent_path(), platform::FileOp::create, EIO);
    plan.fail(file.parent_path(), platform::FileOp::write, EIO);
    AlertLedger ledger(file);
    ::testing::internal::CaptureStderr();
    ledger.record("take.failed", kStart);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("alert ledger not written: "), std::string::npos);
    EXPECT_EQ(ledger.last("take.failed"), kStart);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AlertLedgerTest, nothingIsWrittenAfterUninstallBegan)
{
    // Must be set before the ledger is used. The record still reaches memory, and the heartbeat
    // obeys the same flag.
    UninstallScope uninstalling;
    AlertLedger ledger(file);
    ledger.record("take.failed", kStart);
    EXPECT_EQ(ledger.last("take.failed"), kStart);
    EXPECT_FALSE(fs::exists(file));
    Heartbeat::write({ kStart, false }, Heartbeat::url(home.path()));
    EXPECT_FALSE(fs::exists(Heartbeat::url(home.path())));
}

TEST_F(AlertLedgerTest, heartbeatWriteAndRead)
{
    auto beatFile = Heartbeat::url(home.path());
    // The two folder names differ in case, velmot for the heartbeat and Velmot for the ledger, so
    // one path cannot be derived from the other by name.
    EXPECT_EQ(beatFile.parent_path().filename(), "velmot");
    EXPECT_EQ(file.parent_path().filename(), "Velmot");
    Heartbeat::write({ kStart, false }, beatFile);
    EXPECT_EQ(slurp(beatFile), R"({"at":"2025-01-31T13:05:09Z","clean":false})");
    EXPECT_EQ(Heartbeat::read(beatFile), (Heartbeat::Beat { kStart, false }));
    Heartbeat::write({ kStart + 1s, true }, beatFile);
    EXPECT_EQ(Heartbeat::read(beatFile), (Heartbeat::Beat { kStart + 1s, true }));

    // Both keys are required and the date follows the ledger's strict form; otherwise there is no
    // beat at all, not one with a default filled in.
    const char* undecodable[] = { R"({"at":"2025-01-31T13:05:09Z"})", R"({"clean":true})",
        R"({"at":"2025-01-31T13:05:09.1Z","clean":true})", R"({"at":"x","clean":false})", "garbage" };
    for (const char* text : undecodable) {
        SCOPED_TRACE(text);
        PrivateFile::write(std::string_view(text), beatFile);
        EXPECT_EQ(Heartbeat::read(beatFile), std::nullopt);
    }
    EXPECT_EQ(Heartbeat::read(home.path() / "missing.json"), std::nullopt);

    // A beat at the clock's edge is read only when it reads again once written back.
    PrivateFile::write(std::string_view(R"({"at":"2262-01-01T00:30:00+01:00","clean":true})"), beatFile);
    auto edge = Heartbeat::read(beatFile);
    // Has to end the test on failure, because the next line dereferences the beat.
    ASSERT_TRUE(edge);
    Heartbeat::write(*edge, beatFile);
    EXPECT_EQ(Heartbeat::read(beatFile), edge);
    PrivateFile::write(std::string_view(R"({"at":"1678-01-01T00:00:00+01:00","clean":true})"), beatFile);
    EXPECT_EQ(Heartbeat::read(beatFile), std::nullopt);

    platform::FaultPlan plan;
    // Comes last in the test: from here on, writes in the heartbeat's folder fail until the scope
    // ends.
    platform::FileFaults::Scope scope(plan);
    plan.fail(beatFile.parent_path(), platform::FileOp::create, EIO);
    plan.fail(beatFile.parent_path(), platform::FileOp::write, EIO);
    ::testing::internal::CaptureStderr();
    Heartbeat::write({ kStart, false }, beatFile);
    // The caller gets no result from write(), so the log line is where the failure shows.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("heartbeat write failed: "), std::string::npos);
}

TEST_F(AlertLedgerTest, whatIsNoRegularFileReadsAsNothingWithoutWaiting)
{
    // A FIFO would hold the read until a writer came; a device would never end.
    auto beatFile = Heartbeat::url(home.path());
    // Neither mkfifo nor create_symlink makes parent folders, so both must exist beforehand.
    fs::create_directories(file.parent_path());
    fs::create_directories(beatFile.parent_path());
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { "a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); } },
        { "a file past the state limit",
            [](const fs::path& path) {
                // A whole JSON object, eight bytes over the limit. Had it been read, its blank
                // date would have been logged as unreadable, so the silence below shows that its
                // size alone stopped it.
                std::ofstream(path) << "{\"a\":\"" << std::string(static_cast<size_t>(PrivateFile::Limit::state), ' ') << "\"}";
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // mkfifo and create_symlink fail on a path that is taken. Removing the link takes away the
        // link itself and not /dev/zero.
        fs::remove(file);
        fs::remove(beatFile);
        c.make(file);
        c.make(beatFile);
        ::testing::internal::CaptureStderr();
        AlertLedger ledger(file);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "unreadable, as a missing file is";
        EXPECT_TRUE(ledger.dates().empty());
        EXPECT_EQ(Heartbeat::read(beatFile), std::nullopt);
        ledger.record("take.failed", kStart);
        EXPECT_EQ(AlertLedger(file).last("take.failed"), kStart) << "the next record replaces it with a file";
    }
}

TEST(HeartbeatTest, uncleanExitMatrix)
{
    // New York is five hours behind UTC in January, so 13:05 becomes 8:05 AM in the message.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("America/New_York"));
    const icu::Locale us("en_US");
    const Heartbeat::Beat dirty { kStart, false }; // Fri 8:05 AM in New York
    struct Case {
        const char* name;
        std::optional<Heartbeat::Beat> beat;
        std::optional<Date> booted;
        bool says;
    };
    // A message needs a beat that was not clean and a boot no later than that beat. A boot one
    // second after it keeps quiet, since the machine itself went down; a boot at the same moment
    // or an unknown one still speaks.
    const Case cases[] = {
        { "no beat", std::nullopt, kStart - 1h, false },
        { "clean beat", Heartbeat::Beat { kStart, true }, kStart - 1h, false },
        { "booted after the beat", dirty, kStart + 1s, false },
        { "up since before the beat", dirty, kStart - 1h, true },
        { "boot time unknown", dirty, std::nullopt, true },
        { "booted at the beat's moment", dirty, kStart, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = Heartbeat::uncleanExit(c.beat, c.booted, *zone, us);
        if (!c.says) {
            EXPECT_EQ(text, std::nullopt);
            continue;
        }
        ASSERT_TRUE(text);
        // ICU versions differ on the space before AM; the fields are what count.
        auto plain = *text;
        // U+202F, the narrow no-break space, takes three bytes in UTF-8, hence the 3 in the
        // replacement.
        if (auto at = plain.find("\u202F"); at != std::string::npos)
            plain.replace(at, 3, " ");
        EXPECT_EQ(plain, "It was last seen running at Fri 8:05 AM and has restarted. Dictation is available again.");
    }
}

TEST(HeartbeatTest, bootTimeIsNotLaterThanNow)
{
    // The real clock of the machine, so no exact time can be expected. Now is read after the boot
    // time, which keeps the comparison valid.
    platform::SystemClock clock;
    auto booted = Heartbeat::bootTime(clock);
    ASSERT_TRUE(booted);
    EXPECT_LE(*booted, std::chrono::system_clock::now());
}

} // namespace
} // namespace velmot
