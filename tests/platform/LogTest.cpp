#include "velmot/platform/Log.hpp"

#include "velmot/platform/sim/ManualClock.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unicode/timezone.h>

namespace velmot {
namespace {

using namespace std::chrono;

TEST(LogTest, stampInSeveralZones)
{
    // 2025-01-31T13:05:09.123Z
    auto instant = sys_days(year(2025) / 1 / 31) + 13h + 5min + 9s + 123ms;
    struct Case {
        const char* zone;
        system_clock::time_point time;
        const char* expected;
    };
    const Case cases[] = {
        { "UTC", instant, "2025-01-31T13:05:09.123Z" },
        { "Europe/Berlin", instant, "2025-01-31T14:05:09.123+0100" },
        { "America/New_York", instant, "2025-01-31T08:05:09.123-0500" },
        { "Etc/GMT-1", instant - 116ms, "2025-01-31T14:05:09.007+0100" },
        { "Asia/Kolkata", instant, "2025-01-31T18:35:09.123+0530" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(c.zone)));
        EXPECT_EQ(formatStamp(c.time, *zone), c.expected);
    }
}

// The injected clock stamps the line: its wall time in its own zone, whatever the process's zone.
TEST(LogTest, theInjectedClockGivesTimeAndZone)
{
    platform::IdleTracker tracker;
    const auto start = sys_days(year(2025) / 1 / 31) + 13h + 5min + 9s + 7ms;
    platform::sim::ManualClock kolkata(tracker, "Asia/Kolkata", start);
    platform::sim::ManualClock newYork(tracker, "America/New_York", start);
    struct Case {
        const platform::Clock* clock;
        const char* line;
    };
    const Case cases[] = {
        { &kolkata, "2025-01-31T18:35:09.007+0530 first\n" },
        { &newYork, "2025-01-31T08:05:09.007-0500 first\n" },
        { &kolkata, "2025-01-31T18:35:09.007+0530 first\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        useLogClock(c.clock);
        ::testing::internal::CaptureStderr();
        logStamped("first");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    kolkata.advance(std::chrono::hours(2));
    useLogClock(&kolkata);
    ::testing::internal::CaptureStderr();
    logStamped("later");
    useLogClock(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "2025-01-31T20:35:09.007+0530 later\n");
}

TEST(LogTest, lineIsStampBlankMessage)
{
    ::testing::internal::CaptureStderr();
    logStamped("");
    logStamped("previous run ended unexpectedly");
    std::string err = ::testing::internal::GetCapturedStderr();
    auto first = err.find('\n');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err[first - 1], ' ');
    EXPECT_EQ(err[10], 'T');
    EXPECT_EQ(err[19], '.');
    EXPECT_TRUE(err.ends_with(" previous run ended unexpectedly\n"));
}

} // namespace
} // namespace velmot

namespace velmot {
namespace {

// The zone is the process's zone at its first line; a later change of zone does not change the
// offset written. Run in a fresh process, where no line was written yet.
TEST(LogTest, theZoneIsFixedByTheFirstLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Kolkata"));
            logStamped("first");
            icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
            logStamped("second");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "T[0-9:.]+\\+0530 first\n[^\n]*T[0-9:.]+\\+0530 second\n");
}

// Lines logged from any thread while a kept log lives go to it, the innermost of nested ones,
// and none to standard error; once it is gone they go to standard error again.
TEST(LogTest, aKeptLogKeepsTheLinesWrittenWhileItLives)
{
    ::testing::internal::CaptureStderr();
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    {
        const KeptLog kept;
        logLine("outer one");
        {
            const KeptLog nested;
            std::thread([] { logStamped("from another thread"); }).join();
            inner = nested.lines();
        }
        logLine("outer two");
        outer = kept.lines();
    }
    logLine("after");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_EQ(outer, (std::vector<std::string> { "outer one", "outer two" }));
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(inner[0].ends_with(" from another thread")) << inner[0];
}

} // namespace
} // namespace velmot
