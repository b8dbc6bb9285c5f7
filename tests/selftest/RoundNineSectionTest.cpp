/*
 * Runs the daemon and shell sections of round nine in several time zones, then tests the helpers
 * and simulations they are built on. The fixture provides a simulated home and a temporary folder
 * in which nothing may remain. Rules and factories are passed in as functions, which lets the
 * tests hand over broken ones and check that the matching rows fail. The alert months turn on
 * calendar days, so the zone is either set for the whole process or given as an argument.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/selftest/kit/Scratch.hpp"
#include "velmot/selftest/lifecycle/R9Daemon.hpp"
#include "velmot/selftest/shell/AlertSim.hpp"
#include "velmot/selftest/shell/R9Shell.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unicode/timezone.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::reportOf;

using RoundNineSectionTest = test::SectionFixture;

// The process's local zone, for C and for ICU, while it lives.
class LocalZone {
public:
    // TZ has to be set before tzset runs, because that call is what makes the C library read it.
    explicit LocalZone(const char* id)
        : variable_("TZ", id)
        , previous_(icu::TimeZone::createDefault())
    {
        ::tzset();
        // ICU keeps a default zone of its own, so it is set separately. adoptDefault takes
        // ownership of the zone that createTimeZone made, and nothing here deletes it.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
    }
    ~LocalZone()
    {
        // setDefault copies the zone it is given, unlike adoptDefault, so previous_ still owns its
        // object and frees it afterwards.
        icu::TimeZone::setDefault(*previous_);
        ::tzset();
    }

private:
    ScopedEnv variable_;
    std::unique_ptr<icu::TimeZone> previous_;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string textOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Every row holds against the real components in the machine's zone and in zones far from it;
// the settings variable is as it was, and nothing is left in the temporary folder.
TEST_F(RoundNineSectionTest, everyRowHoldsInAnyZoneAndWhatTheSectionsChangeIsPutBack)
{
    // Just a path: the file is not created, and the check further down makes sure the sections did
    // not create it either.
    const auto mine = (env_.home() / "mine.json").string();
    struct Case {
        const char* zone;
        std::optional<std::string> settings;
    };
    // Kiritimati is 14 hours ahead of UTC and Adak 10 behind it in winter, so one instant can fall
    // on different calendar dates. The settings variable is set in one round and unset in the
    // others.
    const Case cases[] = { { "UTC", std::nullopt }, { "Pacific/Kiritimati", mine }, { "America/Adak", std::nullopt } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // In place before either section runs, and undone at the end of the round.
        LocalZone zone(c.zone);
        ScopedEnv config("VELMOT_CONFIG", c.settings);

        auto daemon = reportOf(SelfTest::r9Daemon);
        EXPECT_EQ(daemon.failures, 0) << daemon.text;
        auto shell = reportOf(SelfTest::r9Shell);
        EXPECT_EQ(shell.failures, 0) << shell.text;

        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), c.settings);
        EXPECT_FALSE(fs::exists(mine));
        EXPECT_TRUE(nothingLeftBehind());
    }
}

// The titles are compared as whole lists, so a group that is added, dropped or moved fails. Two
// rows picked from the reports follow.
TEST_F(RoundNineSectionTest, theSectionsPrintTheirGroupsInOrder)
{
    auto daemon = reportOf(SelfTest::r9Daemon);
    EXPECT_EQ(test::groupLines("\n" + daemon.text),
        (std::vector<std::string> { "Run.resolveModel — a stored model this build does not know", "LoginItem.trimLogs",
            "Config.load — a broken file, warned about once per edit", "Config.pruneBadCopies",
            "DownloadedModels — a record that does not read", "Run.recordModelOnce", "LoginItem.repair", "Run.noteOnboarded",
            "Rebrand.mergeVocabulary", "Uninstall.plan — tamsel's leftovers", "StreamingPreview — passes that fail",
            "BorrowedInput.restoreAfterCrash" }));
    auto shell = reportOf(SelfTest::r9Shell);
    EXPECT_EQ(test::groupLines("\n" + shell.text),
        (std::vector<std::string> { "Round 9 · shell", "Health over weeks (before round 9: 659 + 110 blocked, 170 and 448 banners)",
            "AlertLedger", "Heartbeat.uncleanExit, by boot time", "MenuProblem.quiet, the menu without a status item",
            "Updater over 30 launches (before round 9: 30 banners, 29 failed-install notices, no idle install)" }));
    // The numbers are part of the expected text: a change to the simulated month or to the alert
    // rules that shifts either one has to be made here too.
    EXPECT_NE(shell.text.find("  a 4 % dongle, 30 days: 89 failed takes, 34 banners\n"), std::string::npos) << shell.text;
    EXPECT_NE(daemon.text.find("✓ velmot.app for Velmot.app on a volume that ignores case: this copy, left alone\n"), std::string::npos)
        << daemon.text;
}

TEST_F(RoundNineSectionTest, withScratchConfigPutsTheVariableBackAndRemovesItsFolderWhenTheBodyThrows)
{
    const std::optional<std::string> earlier[] = { std::nullopt, (env_.home() / "mine.json").string() };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        // Declared outside the body so that the folder's path is still known after the exception
        // has passed.
        fs::path seen;
        EXPECT_THROW(SelfTestScratch::withScratchConfig("thrown",
                         [&](const fs::path& folder) {
                             seen = folder;
                             // Inside the body the settings path already leads into the scratch
                             // folder, so the write below does not reach the person's file.
                             EXPECT_EQ(Config::path(), folder / "config.json");
                             EXPECT_FALSE(fs::exists(Config::path()));
                             // Leaves a real file in the folder, so that the removal has something
                             // to remove.
                             Config::set("hotkey", "right-option");
                             throw std::runtime_error("check");
                         }),
            std::runtime_error);
        // The name is built from a fixed start, the word handed in and a changing end; that the
        // folder is gone is checked separately.
        EXPECT_TRUE(seen.filename().string().starts_with("velmot-r9-thrown-"));
        EXPECT_EQ(seen.parent_path(), temporary_);
        EXPECT_FALSE(fs::exists(seen));
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
    }
}

// Two calls with the same word must give different paths, so checks that share a word do not meet
// in one folder.
TEST_F(RoundNineSectionTest, scratchNamesAFreshFolderAndMakesNothing)
{
    auto first = SelfTestScratch::scratch("logs");
    auto second = SelfTestScratch::scratch("logs");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), temporary_);
    EXPECT_TRUE(first.filename().string().starts_with("velmot-r9-logs-"));
    // The name ends in an upper-case UUID with hyphens.
    auto uuid = first.filename().string().substr(std::string("velmot-r9-logs-").size());
    // 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(uuid.size(), 36u);
    // Looks for lower-case hexadecimal letters; digits, hyphens and upper-case letters pass.
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos);
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(RoundNineSectionTest, putMakesTheFoldersAndReplacesTheFileOrThrows)
{
    const auto file = temporary_ / "a" / "b" / "log.txt";
    SelfTestScratch::put(file, "first, and longer");
    // Shorter than the first text on purpose: writing over the old bytes without cutting the file
    // would leave "second and longer".
    SelfTestScratch::put(file, "second");
    EXPECT_EQ(textOf(file), "second");

    // A file where a folder should be.
    EXPECT_THROW(SelfTestScratch::put(file / "inside.txt", "x"), PosixError);

    platform::FaultPlan plan;
    // Limited to one folder, so the error comes from this write and not from the files made above.
    plan.fail(temporary_ / "locked", platform::FileOp::write, EACCES);
    const platform::FileFaults::Scope faults(plan);
    // Caught by hand because the error's code is checked too, and EXPECT_THROW looks at the type
    // alone.
    try {
        SelfTestScratch::put(temporary_ / "locked" / "log.txt", "x");
        // Reached when put returns normally; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EACCES);
    }
}

// A check that throws part way still removes its scratch folder and puts the settings variable
// back: here every write below the temporary folder fails, as on a full disk.
TEST_F(RoundNineSectionTest, aCheckThatThrowsLeavesNothingBehind)
{
    // Given a value, so that a check which merely unset the variable on its way out would be
    // noticed.
    const std::optional<std::string> before = (env_.home() / "mine.json").string();
    ScopedEnv config("VELMOT_CONFIG", before);
    using Check = void (*)(Checks&);
    // The checks are called directly rather than through the section; there, the first one to
    // throw would keep the others from running.
    const std::pair<const char*, Check> checks[] = {
        { "logTrim", R9Daemon::logTrim },
        { "configWarnedOnce", R9Daemon::configWarnedOnce },
        { "badCopiesCapped", R9Daemon::badCopiesCapped },
        { "unreadableModelRecord", R9Daemon::unreadableModelRecord },
        { "loginItemRepair", R9Daemon::loginItemRepair },
        { "tamselVocabulary", R9Daemon::tamselVocabulary },
    };
    for (const auto& [name, check] : checks) {
        SCOPED_TRACE(name);
        platform::FaultPlan plan;
        // Writing fails while creating and removing still work, so folders can be made and the
        // clean-up can take them away again.
        plan.fail(temporary_, platform::FileOp::write, ENOSPC);
        const platform::FileFaults::Scope faults(plan);
        // The exception passes through reportOf, so there is no report to look at and the state
        // afterwards is what counts.
        EXPECT_THROW(reportOf(check), PosixError);
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

// The idle-install rows are no longer printed as passes: they come from the rule handed in, and
// a rule that lost one of its conditions fails the row that names it.
TEST_F(RoundNineSectionTest, theIdleInstallRowsFailWhenTheRuleBreaks)
{
    // The updater's own rule must pass all the rows first; otherwise a failure below would say
    // nothing about the broken rule.
    auto real = reportOf([](Checks& checks) { R9Shell::idleInstallRows(checks, R9Shell::updaterRule()); });
    EXPECT_EQ(real.failures, 0) << real.text;

    // A working rule for the cases below to bend. Being busy or having a window open rules an
    // install out; after that a locked screen is enough, or else 600 seconds since the last take
    // together with 300 since the last input.
    auto sound = [](double sinceTake, bool locked, bool window, double sinceInput, bool busy) {
        return !busy && !window && (locked || (sinceTake >= 600 && sinceInput >= 300));
    };
    struct Case {
        const char* name;
        R9Shell::IdleRule rule;
        const char* failedRow;
    };
    // Each case spoils one argument before calling sound. Nine minutes are 540 seconds, and 60
    // more reach the limit of 600. Input four minutes ago, 240 seconds, is replaced by 3600. With
    // w && !l an open window stops counting once the screen is locked.
    const Case cases[] = {
        { "nine minutes are enough", [&](double t, bool l, bool w, double i, bool b) { return sound(t + 60, l, w, i, b); },
            "✗ not nine minutes after a take\n" },
        { "input ignored", [&](double t, bool l, bool w, double, bool b) { return sound(t, l, w, 3600, b); },
            "✗ not while the keyboard or mouse was used four minutes ago\n" },
        { "a take in flight ignored", [&](double t, bool l, bool w, double i, bool) { return sound(t, l, w, i, false); },
            "✗ never with a take under way\n" },
        { "an open window ignored while locked", [&](double t, bool l, bool w, double i, bool b) { return sound(t, l, w && !l, i, b); },
            "✗ nor with a window of Velmot's open, locked or not: Settings' unsaved words, an Uninstall sheet\n" },
        { "a locked screen not idle", [&](double t, bool, bool w, double i, bool b) { return sound(t, false, w, i, b); },
            "✗ idle: the screen locked\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = reportOf([&](Checks& checks) { R9Shell::idleInstallRows(checks, c.rule); });
        // Exactly one, so each condition is covered by a row of its own and breaking it does not
        // disturb the others.
        EXPECT_EQ(report.failures, 1) << report.text;
        EXPECT_NE(report.text.find(c.failedRow), std::string::npos) << report.text;
    }
}

// The months' numbers hold for the zone they were written for: in a zone where the working day
// crosses midnight, a blocked take is news on two calendar days, and the rows say so.
TEST_F(RoundNineSectionTest, theAlertMonthsFailInAZoneTheirNumbersWereNotWrittenFor)
{
    const std::unique_ptr<icu::TimeZone> kiritimati(icu::TimeZone::createTimeZone("Pacific/Kiritimati"));
    // The zone goes in as an argument; the zone of the process stays as it is, so no LocalZone is
    // needed.
    auto report = reportOf([&](Checks& checks) { R9Shell::alertMonths(checks, *kiritimati); });
    // No exact count: what matters is that the rows notice the wrong zone, above all the one named
    // below.
    EXPECT_GT(report.failures, 0);
    EXPECT_NE(report.text.find("✗ a take it blocked: one banner a workday, the 13:00 relaunch none\n"), std::string::npos)
        << report.text;
    EXPECT_TRUE(nothingLeftBehind());
}

// The agents the months simulate log to the check's own sink: months whose rows hold write
// nothing to standard error, and months whose rows fail show what their agents said after them.
TEST_F(RoundNineSectionTest, theMonthsAgentsLogOnlyWhenTheirRowsFail)
{
    ::testing::internal::CaptureStderr();
    // Both months run inside one capture, so the silence expected below covers the update month as
    // well as the alert months.
    auto held = reportOf([](Checks& checks) {
        R9Shell::alertMonths(checks);
        R9Shell::updateMonth(checks);
    });
    // Ends the capture and returns the text; the second part of the test starts a new one.
    const auto quiet = ::testing::internal::GetCapturedStderr();
    // The message is cut to 500 bytes because a month of agent logs can be long.
    EXPECT_TRUE(quiet.empty()) << quiet.size() << " bytes, from: " << quiet.substr(0, 500);
    EXPECT_EQ(held.failures, 0) << held.text;

    const std::unique_ptr<icu::TimeZone> kiritimati(icu::TimeZone::createTimeZone("Pacific/Kiritimati"));
    ::testing::internal::CaptureStderr();
    auto failed = reportOf([&](Checks& checks) { R9Shell::alertMonths(checks, *kiritimati); });
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(failed.failures, 0);
    // Two different problems are looked for, so output from just one of the simulated months is
    // not enough.
    EXPECT_NE(err.find(" problem: Secure input is on in Terminal"), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find(" problem: Velmot heard nothing from USB Audio"), std::string::npos) << err.substr(0, 2000);
    EXPECT_TRUE(err.ends_with("\n"));
}

// Each relaunch reads the ledger file again: a Health over a ledger that nothing keeps would
// post the blocked-take banner again after the 13:00 relaunch.
TEST_F(RoundNineSectionTest, theSecureInputMonthNeedsTheLedgerToSurviveTheRelaunch)
{
    // Owned here for the whole test, because the factories built from it refer to the zone rather
    // than hold one.
    const std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    AlertSim::Factory forgetful = [&](std::function<AlertSim::Date()> now, std::function<void(const Health::Alert&)> alert,
                                      std::function<void(const std::string&)> withdraw) {
        // A ledger without a file, made anew on each call of the factory: what was noted before
        // the relaunch is gone after it.
        auto ledger = std::make_shared<AlertLedger>(std::nullopt);
        auto health = std::make_shared<Health>(*ledger, std::move(now), std::move(alert), std::move(withdraw), *utc);
        // The deleter does nothing when called; it is there to hold both shared pointers. Health
        // is given the ledger as *ledger, so the two have to live equally long, and both are
        // released when the last copy of the returned pointer goes.
        return std::shared_ptr<Health>(health.get(), [health, ledger](Health*) {});
    };
    auto month = AlertSim::secureInputMonth(forgetful);
    EXPECT_EQ(month.minute, 0);
    // Twice the 22 of the kept ledger below: the banner is posted once before and once after each
    // day's relaunch.
    EXPECT_EQ(month.blocked, 44);

    // This factory works from a file in the temporary folder, so a Health made after the relaunch
    // finds what the earlier one noted.
    auto kept = AlertSim::secureInputMonth(AlertSim::fromLedger(temporary_ / "secure.json", *utc));
    EXPECT_EQ(kept.blocked, 22);
    EXPECT_EQ(kept.left, 0);
}

// posted counts each banner sent, while shown holds what is on screen, keyed by id.
TEST(AlertSimCentreTest, aBannerWithAnIdReplacesItsOwnAndOneWithoutIsNumbered)
{
    AlertSim::Centre centre;
    centre.post({ "first", "", std::nullopt, false, "take.failed" });
    centre.post({ "unnamed", "", std::nullopt, false, std::nullopt });
    centre.post({ "second", "", std::nullopt, false, "take.failed" });
    EXPECT_EQ(centre.posted.size(), 3u);
    // The second "take.failed" took the place of the first, so three posts leave two banners.
    // ASSERT stops the test here because the lookups below need both.
    ASSERT_EQ(centre.shown.size(), 2u);
    EXPECT_EQ(centre.shown.at("take.failed").title, "second");
    // The banner without an id was the second one posted and is found under "2".
    EXPECT_EQ(centre.shown.at("2").title, "unnamed");
    centre.withdraw("take.failed");
    // An id that is not on screen is ignored: the one banner left is the unnamed one.
    centre.withdraw("absent");
    EXPECT_EQ(centre.shown.size(), 1u);
}

} // namespace
} // namespace velmot
