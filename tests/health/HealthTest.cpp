/*
 * Exercises Health by reporting and clearing problems and checking which alerts, withdrawals and
 * change calls come out. The fixture supplies the clock, the ledger of alert dates, the time zone
 * and the callbacks, so a test moves time by changing `now` and reads results from plain vectors.
 * A report adds or updates a row in `problems`; whether it also alerts depends on the id, the
 * ledger and whether alerts are being held. Held alerts wait for a call to `releaseDeferred`.
 */
#include "velmot/health/Health.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace velmot {
namespace {

using namespace std::chrono;
using Date = Health::Date;

const Date kHealthStart = sys_days(year(2025) / 1 / 31) + 13h + 5min + 9s;

// The ICU factory hands ownership to the caller. An unknown id gives a zone that behaves like GMT
// rather than null, so a misspelt name would show up only as wrong calendar days in the tests.
std::unique_ptr<icu::TimeZone> zoneNamed(const char* id)
{
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

class HealthTest : public ::testing::Test {
protected:
    explicit HealthTest(const char* zoneId = "UTC")
        : zone(zoneNamed(zoneId))
    {
    }

    // Built on first use. The callbacks capture `this` and read the fields when called, so a test
    // may change `now`, `onboarding` or `undecided` at any point and the same Health sees it.
    Health& health()
    {
        if (!health_) {
            health_ = std::make_unique<Health>(
                ledger, [this] { return now; }, [this](const Health::Alert& a) { alerts.push_back(a); },
                [this](const std::string& id) { withdrawn.push_back(id); }, *zone,
                Health::Callbacks { [this] { ++changes; }, [this] { return onboarding; }, [this] { return undecided; } });
        }
        return *health_;
    }

    // A notice sent through `notify` carries no id and shows as "-", which lets one list check
    // both the order and the kind of what went out.
    std::vector<std::string> alertIds() const
    {
        std::vector<std::string> ids;
        for (const auto& a : alerts)
            ids.push_back(a.id.value_or("-"));
        return ids;
    }

    std::unique_ptr<icu::TimeZone> zone;
    // Kept outside Health so that a second Health can be built over the same dates, as the test
    // across a launch does.
    AlertLedger ledger { std::nullopt };
    Date now = kHealthStart;
    std::vector<Health::Alert> alerts;
    std::vector<std::string> withdrawn;
    int changes = 0;
    // What the welcome window and the notification prompt answer.
    bool onboarding = false;
    bool undecided = false;
    // Declared last, so it is destroyed first, while the ledger, zone and vectors its callbacks
    // refer to still exist.
    std::unique_ptr<Health> health_;
};

// The quiet period: a return just inside six hours stays a row, exactly six hours alerts, and a
// date ahead of the clock alerts at once.
TEST_F(HealthTest, quietPeriodAtItsBoundaryAndAFutureDate)
{
    struct Case {
        const char* name;
        // Without a value nothing is put in the ledger, which is the state of an id that has never
        // alerted.
        std::optional<Date> recorded;
        bool alerts;
    };
    const Case cases[] = {
        { "never alerted", std::nullopt, true },
        { "one second short", kHealthStart - 21599s, false },
        { "exactly six hours", kHealthStart - 21600s, true },
        { "recorded in the future", kHealthStart + 1s, true },
        { "just now", kHealthStart, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An alert writes its date into the ledger, so sharing one between cases would put the
        // later ones inside the quiet period of an earlier one.
        AlertLedger fresh(std::nullopt);
        if (c.recorded)
            fresh.record("take.failed", *c.recorded);
        std::vector<Health::Alert> seen;
        Health h(fresh, [&] { return kHealthStart; }, [&](const Health::Alert& a) { seen.push_back(a); },
            [](const std::string&) {}, *zone);
        h.report("take.failed", "Takes are failing");
        ASSERT_EQ(seen.size(), c.alerts ? 1u : 0u);
        EXPECT_EQ(h.problems[0].announced, c.alerts);
        // `decided` is true even when the quiet period kept the alert back: it says the question
        // is settled, while `announced` says an alert went out.
        EXPECT_TRUE(h.problems[0].decided);
        if (c.alerts) {
            EXPECT_EQ(seen[0].title, "Velmot — Takes are failing");
            EXPECT_EQ(seen[0].category, "velmot.take-failed");
            // The new alert overwrites the old date, also when that was later: the entry at start
            // + 1 s goes back to start.
            EXPECT_EQ(fresh.last("take.failed"), kHealthStart);
        }
    }
}

// Without a title of its own an alert gets "Velmot — " and the text, and the detail becomes the
// body. With its own title the text moves to the body. The category and the flag come from the id:
// `take.standIn` shares the category of `take.failed`.
TEST_F(HealthTest, alertFieldsFollowTheId)
{
    health().report("doctor.microphone", "Microphone access is off", std::nullopt, "Every take records silence.");
    health().report("doctor.accessibility", "Accessibility is off", "Own title");
    health().report("take.standIn", "Using another microphone");
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0], (Health::Alert { "Velmot — Microphone access is off", "Every take records silence.",
                             std::nullopt, true, "doctor.microphone" }));
    EXPECT_EQ(alerts[1], (Health::Alert { "Own title", "Accessibility is off", std::nullopt, false,
                             "doctor.accessibility" }));
    EXPECT_EQ(alerts[2].category, "velmot.take-failed");
    EXPECT_FALSE(alerts[2].duringTake);
}

TEST_F(HealthTest, neverAlertingIdsStayRows)
{
    ::testing::internal::CaptureStderr();
    health().report("doctor.secure input", "Secure input is on in Vault");
    health().report("model.unknown", "Unknown model");
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(ledger.dates().empty());
    ASSERT_EQ(health().problems.size(), 2u);
    // Such a row is settled as soon as it is reported, so it is not waiting for a release, and no
    // date is recorded for it.
    EXPECT_TRUE(health().problems[0].decided);
    EXPECT_FALSE(health().problems[0].announced);
    EXPECT_NE(log.find("problem: Secure input is on in Vault (in the menu only)"), std::string::npos);
    health().clear("doctor.secure input", "secure input is off again");
    EXPECT_TRUE(alerts.empty());
    // Clearing calls the withdraw callback even though no alert was ever sent for this id.
    EXPECT_EQ(withdrawn, std::vector<std::string> { "doctor.secure input" });
}

class HealthInBerlinTest : public HealthTest {
protected:
    HealthInBerlinTest()
        : HealthTest("Europe/Berlin")
    {
    }
};

// The calendar day is Berlin's: 23:30 and 00:30 local are different days although only an hour
// apart, and 00:30 and 23:00 the same day are one.
TEST_F(HealthInBerlinTest, secureInputTakeAlertsOncePerCalendarDayPerApp)
{
    // Berlin is one hour ahead of UTC on this date. An hour later it is 23:30 UTC, still 10 March,
    // so counting days in UTC would miss the second alert.
    const Date lateEvening = sys_days(year(2025) / 3 / 10) + 22h + 30min; // 23:30 in Berlin
    now = lateEvening;
    health().report("take.secureInput", "Secure input in Vault blocked typing");
    EXPECT_EQ(alerts.size(), 1u);
    // The row has to go before the next report, so that the report counts as a return and not as
    // an unchanged problem.
    health().clear("take.secureInput");

    now = lateEvening + 1h; // 00:30 the next day in Berlin
    health().report("take.secureInput", "Secure input in Vault blocked typing");
    // One hour is well inside the six hours that keep `take.failed` quiet, so this id follows the
    // calendar day instead.
    EXPECT_EQ(alerts.size(), 2u);
    health().clear("take.secureInput");

    now = lateEvening + 23h; // 22:30 that same day
    health().report("take.secureInput", "Secure input in Vault blocked typing");
    // 22 hours after the last alert there is still none, as both times fall on 11 March in Berlin.
    EXPECT_EQ(alerts.size(), 2u) << "same app, same day";

    // Another app blocking while the row is up alerts at once, under its own title.
    health().report("take.secureInput", "Secure input in Keys blocked typing");
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts.back().title, "Velmot — Secure input in Keys blocked typing");
    // The first app again the same day is a new key already recorded today.
    health().report("take.secureInput", "Secure input in Vault blocked typing");
    EXPECT_EQ(alerts.size(), 3u);
    // The title follows the app although no alert went out, unlike a reworded `take.failed`, which
    // keeps its first title.
    EXPECT_EQ(health().problems[0].title, "Velmot — Secure input in Vault blocked typing");
}

TEST_F(HealthTest, rewordingKeepsTitleAndUnchangedReportChangesNothing)
{
    health().report("take.failed", "Takes fail", std::nullopt, "one");
    EXPECT_EQ(changes, 1);
    health().report("take.failed", "Takes fail", std::nullopt, "one");
    EXPECT_EQ(changes, 1) << "an unchanged report does not call onChange";
    health().report("take.failed", "Takes keep failing", std::nullopt, "two");
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(health().problems.size(), 1u);
    EXPECT_EQ(health().problems[0].text, "Takes keep failing");
    EXPECT_EQ(health().problems[0].title, "Velmot — Takes fail") << "a reworded problem keeps its title";
    EXPECT_EQ(alerts.size(), 1u);
}

// Both kinds of holding: the welcome window (no time limit) and the unanswered prompt (120 s
// from `asked`). A problem cleared while held is never sent; later problems go out at once.
TEST_F(HealthTest, holdingByWelcomeWindowAndByPrompt)
{
    onboarding = true;
    // Two days pass to show that the welcome window has no limit like the prompt's 120 s.
    now += 48h;
    health().report("doctor.accessibility", "Accessibility is off");
    health().releaseDeferred();
    EXPECT_TRUE(alerts.empty());
    // A held problem is a row at once but stays undecided until a release settles it.
    EXPECT_FALSE(health().problems[0].decided);
    onboarding = false;
    health().releaseDeferred();
    EXPECT_EQ(alertIds(), std::vector<std::string> { "doctor.accessibility" });

    undecided = true;
    health().asked = now;
    now += 10s;
    ::testing::internal::CaptureStderr();
    health().report("take.failed", "Takes fail");
    health().report("config.unreadable", "Settings do not read");
    // A notice has no id and no row; while held it waits in `notices`, which the release empties.
    health().notify("Velmot", "It was last seen running");
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("problem: Takes fail\n"), std::string::npos) << "a held problem has no suffix";
    health().clear("config.unreadable");
    now += 109s; // 119 s after asking
    EXPECT_TRUE(health().isHolding());
    health().releaseDeferred();
    EXPECT_EQ(alerts.size(), 1u);
    // The limit itself no longer holds: 10 + 109 + 1 = 120 s ends it, where 119 s did not.
    now += 1s; // 120 s
    EXPECT_FALSE(health().isHolding());
    int before = changes;
    health().releaseDeferred();
    EXPECT_EQ(changes, before) << "releaseDeferred does not call onChange";
    EXPECT_EQ(alertIds(), (std::vector<std::string> { "doctor.accessibility", "take.failed", "-" }));
    EXPECT_EQ(alerts.back().body, "It was last seen running");
    EXPECT_TRUE(health().notices.empty());
    health().releaseDeferred();
    EXPECT_EQ(alerts.size(), 3u) << "nothing goes out twice";

    health().report("take.standIn", "Using another microphone");
    EXPECT_EQ(alerts.size(), 4u) << "after 120 s alerts go out although the prompt is unanswered";
}

TEST_F(HealthTest, returnWithinQuietPeriodAcrossALaunchStaysARow)
{
    health().report("take.failed", "Takes fail");
    health().clear("take.failed");
    EXPECT_EQ(withdrawn, std::vector<std::string> { "take.failed" });
    now += 1h;
    // Stands for the program after a restart: no rows, but the same ledger, so the date of the
    // first alert still counts.
    Health next(ledger, [&] { return now; }, [&](const Health::Alert& a) { alerts.push_back(a); },
        [](const std::string&) {}, *zone);
    next.report("take.failed", "Takes fail");
    EXPECT_EQ(alerts.size(), 1u);
    next.clear("take.failed");
    now += 5h;
    next.report("take.failed", "Takes fail");
    // Now 1 h + 5 h = 6 h after the alert. The report kept back at one hour did not restart the
    // quiet period, or only five hours would have passed.
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(HealthTest, summary)
{
    EXPECT_EQ(health().summary(), std::nullopt);
    health().report("a", "First");
    EXPECT_EQ(health().summary(), "First");
    health().report("b", "Second");
    health().report("c", "Third");
    // The number leaves out the problem that is named: three rows give "+2 more".
    EXPECT_EQ(health().summary(), "First (+2 more)");
    // For secure input the second part joins the key, so each app gets its own date; `take.failed`
    // ignores it and has one date for all.
    EXPECT_EQ(Health::ledgerKey("take.secureInput", "x y"), "take.secureInput x y");
    EXPECT_EQ(Health::ledgerKey("take.failed", "x y"), "take.failed");
}

} // namespace
} // namespace velmot
