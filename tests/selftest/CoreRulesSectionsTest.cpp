/*
 * Runs sections of the self-test under conditions they should notice and compares both the failure
 * count and the printed rows. The rule tests take the live rule set, swap one function in it and
 * pass the set to the section code; the sample rule is handed over directly as a function. The
 * fixture tests leave the rules alone and disturb the surroundings instead: an environment
 * variable, a process-wide switch, file operations made to fail, or tools that will not start.
 * After those, what matters is that the earlier state is back and the temporary folder is empty,
 * even when the section ended with an exception.
 */
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"
#include "velmot/selftest/kit/SectionRules.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::groupLines;
using test::reportOf;

class CoreRulesSectionsTest : public test::SectionFixture { };

// Rows the report shows as plain passes come from the live rules: each broken rule below fails
// the rows it should, with both values, and the rest of the section still passes.
TEST(SectionRulesTest, aBrokenAudioRuleFailsItsRows)
{
    // breakRule edits a rule set in place. failures is the exact number of rows expected to fail,
    // while printed is the text of just one of them, so a case with 2 failures names a single row.
    struct Case {
        const char* name;
        std::function<void(SectionRules::Audio&)> breakRule;
        int64_t failures;
        const char* printed;
    };
    // Where a row compares values, printed holds the expected and actual lines too, so a row
    // failing for another reason does not match. In the meter case an absent level becomes 0,
    // log10(0) is minus infinity, and adding 60 and dividing by 60 leave it so, hence the "-inf".
    const Case cases[] = {
        { "any format is usable", [](auto& r) { r.usableInput = [](const platform::StreamFormat&) { return true; }; }, 2,
            "✗ 0 Hz is what a device mid-reconfiguration reports, and cannot be read\n"
            "    expected: false\n"
            "    actual:   true\n" },
        { "the meter takes log(0)",
            [](auto& r) { r.meterFraction = [](std::optional<float> l) { return (20 * std::log10(l.value_or(0)) + 60) / 60; }; },
            2,
            "✗ silence is an empty bar, not a crash on log(0)\n"
            "    expected: 0.0\n"
            "    actual:   -inf\n" },
        { "the restore ignores the device opened",
            [](auto& r) { r.defaultToRestore = [](std::optional<platform::AudioObjectId> p, platform::AudioObjectId) { return p; }; },
            1,
            "✗ opening the device that is already default changes nothing to undo\n"
            "    expected: nil\n"
            "    actual:   Optional(42)\n" },
        { "ad-hoc asks for a timestamp", [](auto& r) { r.usesTimestamp = [](std::string_view) { return true; }; }, 2,
            "✗ and ad-hoc signing cannot be timestamped at all\n"
            "    expected: false\n"
            "    actual:   true\n" },
        { "the threshold itself is too quiet",
            [](auto& r) {
                // Of the two comparisons, the second uses <= here, so a peak of exactly 0.05f
                // turns from fine to tooQuiet and its neighbours keep their answers. The f suffix
                // matters: 0.05f is slightly more than the double 0.05, so against a double the
                // float peak would compare as larger and the case would break nothing.
                r.micLevel = [](float peak) { return peak < 0.01f ? MicLevel::silent : peak <= 0.05f ? MicLevel::tooQuiet : MicLevel::fine; };
            },
            1,
            "✗ at the threshold it passes\n"
            "    expected: fine\n"
            "    actual:   tooQuiet\n" },
        { "the noise floor moved down to 0.005",
            [](auto& r) {
                // Moves the lower limit alone: a peak of 0.007 is silent under a limit of 0.01 but
                // tooQuiet here, while peaks below 0.005 stay silent.
                r.micLevel = [](float peak) { return peak < 0.005f ? MicLevel::silent : peak < 0.05f ? MicLevel::tooQuiet : MicLevel::fine; };
            },
            1,
            "✗ and so is the noise floor\n"
            "    expected: silent\n"
            "    actual:   tooQuiet\n" },
        { "the fine line moved down to 0.04",
            [](auto& r) {
                // Moves the upper limit alone: a peak of 0.045 is tooQuiet under a limit of 0.05
                // but fine here.
                r.micLevel = [](float peak) { return peak < 0.01f ? MicLevel::silent : peak < 0.04f ? MicLevel::tooQuiet : MicLevel::fine; };
            },
            1,
            "✗ still under what normal speech produces\n"
            "    expected: tooQuiet\n"
            "    actual:   fine\n" },
        { "a headset only by its name",
            [](auto& r) { r.isHeadset = [](std::string_view name, uint32_t) { return AudioDevices::isHeadset(name, 0); }; },
            1,
            "✗ AirPods are a headset by transport\n"
            "    expected: true\n"
            "    actual:   false\n" },
    };
    // The failure count and the quoted row are both needed: the count shows that the remaining
    // rows still pass, the row shows that the right one failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh live set for each case, so a rule broken in one round does not carry over into
        // the next.
        auto rules = SectionRules::Audio::live();
        c.breakRule(rules);
        auto result = reportOf([&](Checks& checks) { SectionRules::audioFormat(checks, rules); });
        EXPECT_EQ(result.failures, c.failures) << result.text;
        EXPECT_NE(result.text.find(c.printed), std::string::npos) << result.text;
    }
    // The control run: the public section without a rule set passed in has no failures, so those
    // above come from the swapped functions.
    auto live = reportOf([](Checks& checks) { SelfTest::audioFormat(checks); });
    EXPECT_EQ(live.failures, 0) << live.text;
}

// The rule under test refuses a sample count by throwing and accepts it by returning, so a rule
// that does nothing accepts every count.
TEST(SectionRulesTest, aSampleRuleThatLetsShortTakesThroughOrRefusesLongOnesFails)
{
    auto lenient = reportOf([](Checks& checks) { SectionRules::parakeetInput(checks, [](size_t) { }); });
    // The counts 0, 1440 and 4799 lie below the minimum of 4800 and were let through; 4800 and
    // 16000 were rightly accepted, so their rows pass.
    EXPECT_EQ(lenient.failures, 3);
    EXPECT_EQ(lenient.text,
        "\nParakeetTranscriber.validateSampleCount\n"
        "✗ rejects 0 samples before loading a model\n    expected: true\n    actual:   false\n"
        "✗ rejects 1440 samples before loading a model\n    expected: true\n    actual:   false\n"
        "✗ rejects 4799 samples before loading a model\n    expected: true\n    actual:   false\n"
        "✓ accepts 4800 samples without a volume threshold\n"
        "✓ accepts 16000 samples without a volume threshold\n");

    // A rule that counts 4800 as short, with a message that does not name the minimum.
    auto strict = reportOf([](Checks& checks) {
        // 4800 is refused because of <=, and 16000 is the one count in the section that gets
        // through.
        SectionRules::parakeetInput(checks, [](size_t count) {
            if (count <= 4800)
                throw std::runtime_error("too short");
        });
    });
    // Three rows fail although 0, 1440 and 4799 are refused, because the message lacks the
    // minimum; the refused 4800 makes the fourth.
    EXPECT_EQ(strict.failures, 4);
    EXPECT_NE(strict.text.find("✗ accepts 4800 samples\n"), std::string::npos) << strict.text;
    EXPECT_NE(strict.text.find("✓ accepts 16000 samples without a volume threshold\n"), std::string::npos) << strict.text;
}

// Works like the audio cases, with the rules that decide who relaunches after an update.
TEST(SectionRulesTest, aBrokenHandOffRuleFailsItsRows)
{
    struct Case {
        const char* name;
        std::function<void(SectionRules::Relaunch&)> breakRule;
        int64_t failures;
        const char* printed;
    };
    const Case cases[] = {
        { "the updater answers every callback", [](auto& r) { r.implements = [](std::string_view) { return true; }; }, 1,
            "✗ the Updater never implements shouldRelaunch, so it can never veto the relaunch\n" },
        { "the pid is not looked at",
            [](auto& r) {
                // The pid parameter has no name and plays no part: an agent whose program entry
                // equals the executable's path is enough to hand over, so the row that tells
                // launchd's own copy apart by its pid gets true.
                r.handsOver = [](const std::optional<std::string>& agent, platform::Pid, const std::optional<fs::path>& exe) {
                    return agent && exe && SystemLaunchSupport::value("program", *agent) == exe->string();
                };
            },
            1, "✗ launchd's own copy stays\n    expected: false\n    actual:   true\n" },
        { "no agent still hands over",
            [](auto& r) { r.handsOver = [](const auto&, platform::Pid, const auto& exe) { return exe.has_value(); }; }, 3,
            "✗ no agent loaded — a drag install keeps running\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rules = SectionRules::Relaunch::live();
        // Changes this round's copy; the section below receives it by reference.
        c.breakRule(rules);
        auto result = reportOf([&](Checks& checks) { SectionRules::updaterRelaunchOwnership(checks, rules); });
        EXPECT_EQ(result.failures, c.failures) << result.text;
        EXPECT_NE(result.text.find(c.printed), std::string::npos) << result.text;
    }
}

// The last transcript the run points at is put back as it was, also when clearing it fails.
TEST_F(CoreRulesSectionsTest, transcriptRecallPutsBackTheEarlierTranscript)
{
    // Neither the file nor its "recall" folder is made here, so the first round starts with no
    // transcript at all.
    const auto file = temporary_ / "recall" / "last-transcript.txt";
    ScopedEnv recall("VELMOT_LAST_TRANSCRIPT", file.string());
    const std::optional<std::string> earlier[] = { std::nullopt, "what was said before" };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("nothing"));
        if (before)
            TranscriptRecall::save(*before);
        // The section runs while the variable points at this test's file, which stands in for the
        // person's own transcript.
        auto result = reportOf([](Checks& checks) { SelfTest::transcriptRecall(checks); });
        EXPECT_EQ(result.failures, 0) << result.text;
        // A round that began without a file must end without one; an empty file in its place would
        // fail here.
        EXPECT_EQ(fs::exists(file), before.has_value());
        if (before) {
            EXPECT_EQ(PrivateFile::read(file), *before);
        }
        // Removes what this round saved, so that the next part starts from a known state.
        TranscriptRecall::clear();
    }

    // Saved before the faults are in force, so the file exists and its contents are known when the
    // section starts.
    TranscriptRecall::save("what was said before");
    platform::FaultPlan plan;
    // Fails removal of this one file; reading and writing it still work, which is what lets the
    // earlier text be put back.
    plan.fail(file, platform::FileOp::remove, EIO);
    platform::FileFaults::Scope faults(plan);
    std::ostringstream out;
    Checks checks(out);
    EXPECT_THROW(SelfTest::transcriptRecall(checks), PosixError);
    // The stream keeps what was printed before the exception: the heading and one row, with
    // nothing after the failed removal.
    EXPECT_EQ(out.str(),
        "\nTranscriptRecall\n"
        "✓ the selftest works on a scratch copy, never the person's last transcript\n");
    EXPECT_EQ(PrivateFile::read(file), "what was said before");
}

// The heartbeat rows write through the real heartbeat, and the uninstaller's switch is left as
// the section found it: already set, no beat is written and the crash row fails.
TEST_F(CoreRulesSectionsTest, healthLeavesTheUninstallSwitchAsItFoundIt)
{
    // Running with both values tells "put back" from "reset": a section that simply cleared the
    // switch would pass the first round and fail the second.
    for (bool before : { false, true }) {
        SCOPED_TRACE(before);
        platform::StateWrites::stopped.store(before);
        auto result = reportOf([](Checks& checks) { SelfTest::health(checks); });
        EXPECT_EQ(platform::StateWrites::stopped.load(), before);
        EXPECT_EQ(result.failures, before ? 1 : 0) << result.text;
        // Both sides are bools: the failed crash row must be present when the switch was set
        // beforehand and absent when it was not.
        EXPECT_EQ(result.text.find("✗ a crash is reported at the next launch\n") != std::string::npos, before);
        EXPECT_TRUE(nothingLeftBehind());
    }
    // The last round leaves the switch set, and it is shared by the whole process, so later tests
    // would run with state writes stopped.
    platform::StateWrites::stopped.store(false);
}

// A scratch folder that cannot be made ends the section that needs it.
TEST_F(CoreRulesSectionsTest, aScratchFolderThatCannotBeMadeEndsTheSection)
{
    struct Case {
        const char* name;
        std::function<void(Checks&)> section;
    };
    // Declared ahead of the cases because two of their lambdas hold a reference to it.
    platform::sim::SimToolRunner tools;
    const Case cases[] = {
        { "vocabulary", [](Checks& checks) { SelfTest::vocabulary(checks); } },
        { "appleSiliconOnly", [&](Checks& checks) { SelfTest::appleSiliconOnly(checks, tools); } },
        { "brand", [&](Checks& checks) { SelfTest::brand(checks, tools); } },
    };
    platform::FaultPlan plan;
    // The fault covers creation below the temporary folder, which is where each of these sections
    // makes its scratch folder.
    plan.fail(temporary_, platform::FileOp::create, EACCES);
    platform::FileFaults::Scope faults(plan);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        Checks checks(out);
        // The error has to leave the section as an exception; one caught inside and shown as a
        // failed row would not do.
        EXPECT_THROW(c.section(checks), PosixError);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

// System tools that fail show in the rows that rely on them, never as passes.
TEST_F(CoreRulesSectionsTest, toolsThatFailShowAsFailedRows)
{
    platform::sim::SimToolRunner tools;
    tools.failLaunch("/usr/bin/iconutil");
    auto icon = reportOf([&](Checks& checks) { SelfTest::brand(checks, tools); });
    // One missing tool costs two rows: the icon's name in the Info.plist and the check that the
    // icon is there.
    EXPECT_EQ(icon.failures, 2) << icon.text;
    EXPECT_NE(icon.text.find("✗ the Info.plist names the icon drawn from BrandMark\n    expected: Optional(\"velmot.icns\")\n"
                             "    actual:   nil\n"),
        std::string::npos)
        << icon.text;
    EXPECT_NE(icon.text.find("✗ and it is there\n"), std::string::npos) << icon.text;

    // A second runner, so that iconutil is not failing as well and the two failures below come
    // from lipo alone.
    platform::sim::SimToolRunner noLipo;
    noLipo.failLaunch("/usr/bin/lipo");
    auto arch = reportOf([&](Checks& checks) { SelfTest::appleSiliconOnly(checks, noLipo); });
    EXPECT_EQ(arch.failures, 2) << arch.text;
    EXPECT_NE(arch.text.find("✗ arm64 alone passes, text is skipped\n"), std::string::npos) << arch.text;
    // The match stops after the expected value, leaving the actual one open; the reason given for
    // each file is checked separately below.
    EXPECT_NE(arch.text.find("✗ a binary that is not arm64 alone is caught\n    expected: [true]\n"), std::string::npos)
        << arch.text;
    // Each file the tool never ran on is named with the reason.
    EXPECT_NE(arch.text.find("notes.txt: lipo could not run: could not start /usr/bin/lipo: No such file or directory"),
        std::string::npos)
        << arch.text;
    EXPECT_TRUE(nothingLeftBehind());
}

} // namespace
} // namespace velmot
