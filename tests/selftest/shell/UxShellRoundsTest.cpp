/*
 * Runs the checks of rounds one to three into a text report and asserts on that text: the failure
 * count, the tick and cross rows, and the headings in order. One test runs the whole set, one
 * repeats the alert policy in several time zones, and a table-driven one hands single checks a
 * Rules object with one member replaced and expects a named row to fail. Rows are found by their
 * wording, so a reworded label has to be changed here too. The settings variable and ICU's default
 * zone belong to the whole process, so tests that set them also see to their return.
 */
#include "velmot/selftest/shell/UxShellRounds.hpp"

#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "velmot/platform/Environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

namespace velmot {
namespace {

using test::groupLines;
using test::reportOf;
using RoundRules = uxshell::Rules;

class UxShellRoundsTest : public test::SectionFixture { };

// The chord rule with another window: a key less than `window` after the press is a chord (or at
// `window` too, when the end is taken into it).
std::function<bool(HotkeyMonitor::State&, RoundRules::Date)> chordWithin(std::chrono::milliseconds window, bool endIncluded = false)
{
    // Both values are captured by copy, because the returned function outlives this call inside a
    // Rules object.
    return [window, endIncluded](HotkeyMonitor::State& state, RoundRules::Date now) {
        if (state.mode != HotkeyMonitor::Mode::holding || !state.pressedAt)
            return false;
        auto since = now - *state.pressedAt;
        // With a 400 ms window, 390 ms counts as a chord and 410 ms does not; exactly 400 ms
        // counts only with `endIncluded`. A refusal leaves the state untouched, so the hold goes
        // on.
        if (since > window || (since == window && !endIncluded))
            return false;
        // Leaving `holding` also keeps the same press from counting as a chord twice, since the
        // guard above asks for that mode.
        state.mode = HotkeyMonitor::Mode::idle;
        return true;
    };
}

TEST_F(UxShellRoundsTest, everyRowHoldsOnTheRealComponentsWithTheHeadingsInOrder)
{
    // A known value, so the last assertion can tell a restored variable from one left cleared or
    // pointing at a scratch file.
    const platform::ScopedEnv config("VELMOT_CONFIG", "/nowhere/config.json");
    auto report = reportOf([](Checks& checks) { uxshell::roundsOneToThree(checks); });
    EXPECT_EQ(report.failures, 0) << report.text;
    // Backs up the count: a cross that was printed but not counted would still fail here.
    EXPECT_EQ(report.text.find("✗"), std::string::npos) << report.text;
    const std::vector<std::string> expected { "Health policy", "DoctorReport.secureInputVerdict", "RetryBackoff", "MessageSlot",
        "MenuProblem.ordered", "DoctorReport.appWording", "Config.stopPhrase", "Hotkey.fit, names, cancelCapture", "PrivacyLine",
        "LastTakeRow", "VocabularyAddition", "TryItStage, HandsFreeTip", "VocabularyAddition.noSelection, Add Selection's wording",
        "UX · shell, round 3", "Absence, HotkeyMonitor.reset/resync", "HotkeyMonitor.chord", "HotkeyMonitor.isChordKey", "TapLife",
        "MenuProblem.fnUsage, DoctorReport.fnConflict", "VocabularyCorrector, several words", "HeaderLine",
        "MenuHeaderView state line", "PasteAccess", "TranscriptionModel.downloadedFraction", "Updater.relaunchMayGo" };
    EXPECT_TRUE(report.text.starts_with("\nHealth policy\n")) << report.text;
    // The report opens with a single newline; one more in front puts the first heading after a
    // blank line, like the others.
    EXPECT_EQ(groupLines("\n" + report.text), expected);
    // Every scratch file is gone and every variable a check set is back.
    EXPECT_TRUE(nothingLeftBehind());
    EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), std::optional<std::string>("/nowhere/config.json"));
}

// The day rows of the alert policy hold on a Mac in any zone: the check pins its own.
TEST_F(UxShellRoundsTest, theAlertPolicyDoesNotDependOnTheMachinesZone)
{
    // Zones on both sides of UTC, so that one instant can fall on different local days.
    for (const char* zone : { "UTC", "America/Los_Angeles", "Pacific/Honolulu", "Asia/Tokyo" }) {
        SCOPED_TRACE(zone);
        // createDefault returns a copy that the caller owns, kept to restore the default after the
        // run.
        std::unique_ptr<icu::TimeZone> before(icu::TimeZone::createDefault());
        // adoptDefault takes ownership of the new zone, so it must not be freed here. setDefault
        // below copies its argument instead, and `before` still frees its own.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
        auto report = reportOf([](Checks& checks) { uxshell::alertPolicy(checks); });
        // Put back ahead of the next pass, which would otherwise save this zone as the one to
        // restore.
        icu::TimeZone::setDefault(*before);
        EXPECT_EQ(report.failures, 0) << report.text;
        // Zero failures would also hold for a run that never printed this row, so its tick is
        // looked for as well.
        EXPECT_NE(report.text.find("✓ the next day is\n"), std::string::npos) << report.text;
    }
}

// Rows that read as plain passes are computed from the rule handed in: a broken rule shows as a
// failed row with both values, and is counted.
TEST_F(UxShellRoundsTest, aWrongRuleFailsTheRowsThatHoldIt)
{
    using Date = RoundRules::Date;
    // `breakIt` replaces one rule, `check` runs the group that uses it, and `failedRow` is the
    // label as printed after the cross.
    struct Case {
        const char* name;
        std::function<void(RoundRules&)> breakIt;
        std::function<void(Checks&, const RoundRules&)> check;
        const char* failedRow;
    };
    const Case cases[] = {
        { "a back-off that never stops doubling",
            [](RoundRules& r) {
                r.retryAttempt = [](RetryBackoff& b, Date at) {
                    b.next = at + std::chrono::seconds(static_cast<int64_t>(b.delay));
                    // No upper limit: by the row's own figures, 16 minutes would be followed by 32
                    // and not by 30.
                    b.delay *= 2;
                };
            },
            uxshell::modelRetryBackoff, "1, 2, 4, 8, 16 minutes, then every half hour" },
        { "an away clock that forgets when the Mac went away",
            [](RoundRules& r) {
                // The real rule answers first and only then is `awayAt` wiped, so the returned
                // interruption stays right and just the memory is lost.
                r.away = [](AwayClock& clock, Absence absence, double now, const AwayClock::Take& take) {
                    auto cut = clock.interruption(absence, now, take);
                    clock.awayAt.reset();
                    return cut;
                };
            },
            uxshell::absence, "and remembers when" },
        { "coming back that interrupts every take",
            [](RoundRules& r) {
                // Neither the clock nor the take is looked at, so an interruption comes back even
                // with nothing in flight.
                r.away = [](AwayClock&, Absence, double now, const AwayClock::Take&) {
                    return std::optional(AwayClock::Interruption { now, true });
                };
            },
            uxshell::absence, "coming back to nothing in flight does nothing" },
        { "a chord window of three seconds", [](RoundRules& r) { r.chord = chordWithin(std::chrono::seconds(3)); }, uxshell::chords,
            "a key pressed seconds into a held take (Return, ⌘Tab) is no chord: what was said is kept" },
        { "a chord window a little short",
            [](RoundRules& r) { r.chord = chordWithin(std::chrono::milliseconds(380)); }, uxshell::chords,
            "a key 0.39 s after the press is still a chord" },
        { "a chord window a little long",
            [](RoundRules& r) { r.chord = chordWithin(std::chrono::milliseconds(420)); }, uxshell::chords,
            "and a key 0.41 s after it is no chord" },
        { "a chord window that holds its own end",
            [](RoundRules& r) { r.chord = chordWithin(std::chrono::milliseconds(400), true); }, uxshell::chords,
            "at 0.4 s the window has closed" },
        { "a health check that never makes the tap again",
            [](RoundRules& r) { r.tapCheck = [](TapLife&, bool, bool, const std::function<bool()>&) { return TapLife::Upkeep::untouched; }; },
            uxshell::tapRebuild, "the next check makes it" },
        { "an Fn row on every key",
            [](RoundRules& r) {
                // Puts Fn in place of the key it was given, so the answer meant for Fn comes back
                // for every key.
                r.fnUsage = [](const Hotkey&, std::optional<int64_t> usage) { return MenuProblem::fnUsage(Hotkey::fn(), usage); };
            },
            uxshell::fnUsageRow, "on any other key Fn's setting is none of Velmot's business" },
        { "a row that promises pasting while the paste path types",
            [](RoundRules& r) {
                r.pasteRow = [](platform::AccessBehavior behavior, bool clipboard) {
                    auto row = PasteAccess::row(behavior, clipboard);
                    row.pastes = true;
                    return row;
                };
            },
            uxshell::pasteAccess, "row and paste path agree: Ask, clipboard off" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRules rules;
        c.breakIt(rules);
        auto report = reportOf([&](Checks& checks) { c.check(checks, rules); });
        // One wrong rule may fail several rows of its group, so the count is only a lower bound
        // and the named row is looked for by itself.
        EXPECT_GE(report.failures, 1) << report.text;
        EXPECT_NE(report.text.find(std::string("✗ ") + c.failedRow + "\n"), std::string::npos) << report.text;
        // The same check must pass on default rules, which ties the failure to the replaced rule.
        auto healthy = reportOf([&](Checks& checks) { c.check(checks, RoundRules {}); });
        EXPECT_EQ(healthy.failures, 0) << healthy.text;
    }
}

TEST_F(UxShellRoundsTest, theStopPhraseCheckPutsTheSettingsVariableBackAlsoWhenItHadNone)
{
    // Two cases, because putting back an unset variable means removing it: an empty string would
    // not equal the empty optional.
    for (std::optional<std::string> earlier : { std::optional<std::string>(), std::optional<std::string>("/elsewhere/config.json") }) {
        const platform::ScopedEnv config("VELMOT_CONFIG", earlier);
        auto report = reportOf([](Checks& checks) { uxshell::stopPhraseSetting(checks); });
        EXPECT_EQ(report.failures, 0) << report.text;
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), earlier);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

} // namespace
} // namespace velmot
