/*
 * Runs the take section into a string and asserts on its rows, its headings and what it leaves
 * behind. `run` is the common path: it takes a set of rules, the default ones unless a test
 * replaces some, and returns the text with the failure count. Tests with default rules expect no
 * failure, while those with a wrong rule expect the row that states it to fail. Beside these, one
 * test calls `timedTake` directly for event times, and one looks up the section's place in the
 * self-test table.
 */
#include "velmot/selftest/take/UxTake.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "ui/QtTestApp.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;

struct Report {
    std::string text;
    int64_t failures;
};

// Each call has its own stream and Checks, so neither text nor failures carry over from one run to
// the next.
Report run(const uxtake::Rules& rules = {})
{
    std::ostringstream out;
    Checks checks(out);
    uxtake::section(checks, rules);
    return { out.str(), checks.failures() };
}

// Read in binary mode, so that line ends are not translated and the comparison really is byte for
// byte. A file that cannot be opened gives an empty string.
std::string bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

class UxTakeTest : public ::testing::Test {
protected:
    // Qt's interface classes need an application object to exist first, so it is asked for ahead
    // of the test body.
    void SetUp() override { test::qtApp(); }
    // Made anew for each test, as gtest builds a fixture object per test; the tests below expect
    // files and the process's home under its path.
    platform::sim::TemporaryHome home;
};

TEST_F(UxTakeTest, everyRowHoldsOnTheRealComponentsUnderTheHeadingInOrder)
{
    auto report = run();
    EXPECT_EQ(report.failures, 0) << report.text;
    EXPECT_TRUE(report.text.starts_with("\nUX · take\n\nRecordingOverlay.trimPreview\n")) << report.text;
    EXPECT_EQ(report.text.find("✗"), std::string::npos);

    // The groups of the checks, in the section's order.
    const char* groups[] = { "RecordingOverlay.trimPreview", "TakeSession.classify, short holds",
        "TakeSession.shouldType", "TranscriptRecall clipboard", "RecordingOverlay.placement", "VocabularyFile",
        "TakeSession.Live.resolve", "TakeSession copy", "TakeSession.reportsToHealth", "RecordingOverlay.State.lingers",
        "OverlayModel.wrapWidth", "TakeStage sequence", "TakeSession.handsFreeHint", "FocusTarget.editability",
        "TextInjector.insertion", "TakeSession.spaced", "TextCleaner.removeFillers, German and English",
        "TapConverter.ChannelPick", "TakeSession.obstacle", "TakeSession.inTurn", "TextInjector.chunks",
        "FocusTarget.moved, by title", "TakeSession.showsInPill — the pill switched off", "TakeSession.showsPasteTip",
        "TakeSession.pillDelay", "StreamingPreview.previewed", "RecordingOverlay.State.spoken — the announcement table",
        "TextCleaner.removeFillers, a take that mixes German and English",
        "TakeSession.typedBefore — Chromium and Electron", "RecordingOverlay.State.lines, a headset still connecting",
        "StartCue.plays and AudioDevices.isHeadphones", "RecordingOverlay.LevelGate",
        "TakeSession.closesMic(afterAbandon:)", "TakeSession.inTurn, the main thread busy",
        "WAVWriter.data, byte for byte" };
    size_t at = 0;
    for (const char* group : groups) {
        SCOPED_TRACE(group);
        // The search goes on from the last hit, so a group printed too early is not found. The
        // newline after the name keeps “TakeSession.inTurn” from matching the later
        // “TakeSession.inTurn, the main thread busy”.
        auto found = report.text.find("\n\n" + std::string(group) + "\n", at);
        ASSERT_NE(found, std::string::npos);
        // One past the first of the two newlines is enough to keep the same heading from matching
        // again.
        at = found + 1;
    }
    // Figures the rows carry are the real ones: the deterministic measure and virtual time.
    EXPECT_NE(
        report.text.find("✓ the first word is set at its own width, not the full pill (37.0 pt)\n"), std::string::npos);
    EXPECT_NE(report.text.find("✓ while their transcriptions ran side by side (0.30 s, not 0.4)\n"), std::string::npos);
}

// The timed take reads when the product did what the rows name, from a real take on virtual time:
// a microphone that delivers nothing is looked at (and rebuilt) 0.6 s in, one that delivers never
// is; the hint comes 6 s into a take only with a latch key; the pill shows 0.12 s in either way.
TEST_F(UxTakeTest, theTimedTakeReadsWhenTheEventsCame)
{
    platform::sim::SimOptions options;
    // Off, because the fixture has already made a home, and the check after the loop expects that
    // one still to be in force.
    options.temporaryHome = false;
    platform::sim::SimEnvironment env(options);
    using Audio = platform::sim::SimAudio;
    struct Case {
        const char* name;
        uxtake::TimedTakeSetup setup;
        // An empty optional means that the event must not come at all, which is checked as
        // strictly as a time.
        std::optional<double> pillShown, firstLook, hint;
    };
    // The last figure of each setup is how long the take is held, in seconds: 6.5 reaches past the
    // hint at 6.0, 5.9 stops just short of it, and 1.4 leaves room for the look at 0.6.
    const Case cases[] = {
        { "nothing from the microphone", { Audio::NoBuffers {}, std::nullopt, 1.4 }, 0.12, 0.6, std::nullopt },
        { "a tone, held past the hint", { Audio::Tone {}, LatchKey::named("shift"), 6.5 }, 0.12, std::nullopt, 6.0 },
        { "no latch key, no hint", { Audio::Tone {}, std::nullopt, 6.5 }, 0.12, std::nullopt, std::nullopt },
        { "let go before it", { Audio::Tone {}, LatchKey::named("shift"), 5.9 }, 0.12, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One environment serves all the cases in turn, so a take must leave it fit for the next
        // one.
        auto times = uxtake::timedTake(env, c.setup);
        // Times are compared exactly, with no tolerance, which works because virtual time does not
        // vary with the machine's load.
        EXPECT_EQ(times.pillShown, c.pillShown);
        EXPECT_EQ(times.firstLook, c.firstLook);
        EXPECT_EQ(times.hint, c.hint);
    }
    // The home is the caller's again, and the machine has its default devices.
    EXPECT_EQ(platform::Environment::home(), home.path());
    EXPECT_EQ(env.audio().deviceIds().valueOr({}),
        (std::vector<platform::AudioObjectId> { Audio::kBuiltInMicrophone, Audio::kBuiltInOutput }));
}

// Behind the core sections and the shell's, before the vocabulary's, whichever of them are built.
TEST_F(UxTakeTest, theSectionStandsInItsPlaceInTheTable)
{
    auto table = SelfTest().sections();
    // Returns nothing for a name the table lacks, so the order is held only against neighbours
    // that are there.
    auto at = [&](std::string_view name) -> std::optional<size_t> {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name == name)
                return i;
        return std::nullopt;
    };
    auto uxTake = at("uxTake");
    // Fatal on purpose, since the loops below dereference `uxTake`.
    ASSERT_TRUE(uxTake);
    for (std::string_view before : { "stopPhrase", "hotkeys", "config", "health", "uxShell" }) {
        if (auto other = at(before)) {
            EXPECT_LT(*other, *uxTake) << before;
        }
    }
    for (std::string_view after : { "vocabulary", "settings" }) {
        if (auto other = at(after)) {
            EXPECT_GT(*other, *uxTake) << after;
        }
    }
}

// The person's clipboard in app mode (shared through the simulated system's folder) and their
// defaults file are exactly as they were, whether the rows hold or not.
TEST_F(UxTakeTest, theSharedClipboardAndTheDefaultsFileAreLeftByteForByte)
{
    // Names the same folder as `shared`, so a check that reached for the common clipboard would
    // change the very file compared here.
    const platform::ScopedEnv simDir("VELMOT_SIM_DIR", (home.path() / "sim").string());
    fs::create_directories(home.path() / "sim");
    platform::sim::SimPasteboard shared(home.path() / "sim");
    shared.personCopies("the person’s own clipboard");
    platform::posix::PlistUserDefaults defaults;
    // Seeded as false, so that marking the tip as shown in these defaults would change the file's
    // bytes. The other key stands for settings the section has no business with.
    defaults.set("velmot.tip.pasteShown", false);
    defaults.set("someone.else", std::string("kept"));

    const auto board = home.path() / "sim" / "pasteboard.json";
    const auto plist = platform::posix::PlistUserDefaults::standardPath();
    const auto boardBefore = bytes(board);
    const auto plistBefore = bytes(plist);
    // Two missing files would compare equal and prove nothing, so both must hold something
    // beforehand.
    ASSERT_FALSE(boardBefore.empty());
    ASSERT_FALSE(plistBefore.empty());

    uxtake::Rules wrong;
    // Offers the tip each time without consulting the defaults, so whether it was already shown
    // makes no difference.
    wrong.pasteTip = [](platform::UserDefaults&, std::string_view app) {
        return std::optional(uxtake::State::tip(std::string(app)));
    };
    // The second pass has failing rows, and the files must come through that just as unchanged.
    for (const auto& rules : { uxtake::Rules {}, wrong }) {
        auto report = run(rules);
        EXPECT_EQ(bytes(board), boardBefore);
        EXPECT_EQ(bytes(plist), plistBefore);
    }
    // Shows that the wrong rule really breaks a row; otherwise the second pass above would only
    // repeat the first.
    EXPECT_GT(run(wrong).failures, 0);
}

// Rows the section once printed as settled lines are computed from the rule they state: handed a
// wrong rule, the row prints its ✗ line with both values and counts.
TEST_F(UxTakeTest, aSettledLineFailsWhenItsRuleIsWrong)
{
    using TakeFailure = TakeSession::TakeFailure;
    struct Case {
        const char* name;
        std::function<void(uxtake::Rules&)> breaks;
        const char* row;
    };
    const Case cases[] = {
        { "every failure alerts",
            [](uxtake::Rules& r) { r.reportsToHealth = [](const TakeFailure&, int) { return true; }; },
            "one silent take — a “never mind” held too long — alerts nobody" },
        { "an abandoned take always closes the mic",
            [](uxtake::Rules& r) { r.closesMic = [](bool, const TakeSession::MicFacts&) { return true; }; },
            "one that found it warm from a real take leaves it warm" },
        { "the pill ignores its setting",
            [](uxtake::Rules& r) { r.showsInPill = [](const uxtake::State&, bool) { return true; }; },
            "no listening pill when it is off" },
        { "a landing never waits for the key",
            [](uxtake::Rules& r) {
                // Answers at once that there is nothing to wait for, even while the key is held.
                r.keyWait = [](TakeSession::KeyWait&, const TakeSession::KeyWait::Check&) { return false; };
            },
            "the key held for a newer take: wait, however long" },
        { "the paste tip forgets it was shown",
            [](uxtake::Rules& r) {
                r.pasteTip = [](platform::UserDefaults&, std::string_view app) {
                    return std::optional(uxtake::State::tip(std::string(app)));
                };
            },
            "and not twice when two takes owed it" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uxtake::Rules rules;
        c.breaks(rules);
        // The whole section runs for each case, so other rows may fail along with the named one
        // and the count below is a lower bound.
        auto report = run(rules);
        EXPECT_GE(report.failures, 1);
        // Cross, label, line end and the start of the next line are searched as one piece, so a
        // passing row or a longer label cannot match.
        auto line = report.text.find("✗ " + std::string(c.row) + "\n    expected: ");
        ASSERT_NE(line, std::string::npos) << report.text;
        // Searched from the failed row onwards, so that the values of an earlier failure do not
        // count.
        EXPECT_NE(report.text.find("\n    actual:   ", line), std::string::npos);
    }
}

} // namespace
} // namespace velmot
