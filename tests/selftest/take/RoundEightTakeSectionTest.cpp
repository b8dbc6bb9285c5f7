/*
 * Runs the checks of SelfTest::r8Take and reads their report: with speech models handed in,
 * without them, and with renames in the temporary folder made to fail. After each run, even one
 * ended by an exception, the settings variable must hold its earlier value and no scratch files
 * may remain.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::reportOf;

using RoundEightTakeSectionTest = test::SectionFixture;

TEST_F(RoundEightTakeSectionTest, holdsEveryRowUnderItsHeadingAndPutsTheSettingsVariableBack)
{
    // Handing in models is what makes the last group run; with std::nullopt it is reported as
    // skipped.
    const SelfTest::Models models { env_.speech(), env_.clock() };
    const std::optional<std::string> earlier[] = { std::nullopt, (env_.home() / "mine.json").string() };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        auto result = reportOf([&](Checks& checks) { SelfTest::r8Take(checks, models); });
        EXPECT_EQ(result.failures, 0) << result.text;
        EXPECT_TRUE(result.text.starts_with("\nUX round 8 · take\n\nRecordingOverlay.placement")) << result.text;
        EXPECT_EQ(test::groupLines(result.text),
            (std::vector<std::string> { "RecordingOverlay.placement — the pill pinned under the caret",
                "OverlayModel.pushLevel — the bars' ballistics", "RephraseGuard — the sweep's repros",
                "RephraseGuard — the review's repros, typed", "RephraseGuard — the review's repros, kept as spoken",
                "Rephrase.declines — the sweep's repros", "Rephrase — the oMLX timeout",
                "RephraseFallback.line — the pill's note",
                "Config.dropRetired — the old ntfy keys", "Config.set — a linked config.json",
                "ParakeetTranscriber.copyFromQuarvelin — links" }));
        EXPECT_NE(result.text.find("✓ each of 20 notes fits the pill's two lines\n"), std::string::npos);
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
        EXPECT_TRUE(nothingLeftBehind());
        // In the second pass the variable names this path, so a file here would mean that a check
        // had written to the caller's settings.
        EXPECT_FALSE(fs::exists(env_.home() / "mine.json"));
    }
}

TEST_F(RoundEightTakeSectionTest, withoutTheEngineOnlyTheLinkedCopyIsSkipped)
{
    auto result = reportOf([](Checks& checks) { SelfTest::r8Take(checks, std::nullopt); });
    EXPECT_EQ(result.failures, 0) << result.text;
    // Matching the end of the text also shows that nothing follows the skipped group, and the zero
    // above that a skip is no failure.
    EXPECT_TRUE(result.text.ends_with(
        "\n\nParakeetTranscriber.copyFromQuarvelin — links — skipped: no Parakeet engine was handed in\n"))
        << result.text;
    EXPECT_TRUE(nothingLeftBehind());
}

// The settings rows come from real writes: when the owner-only write cannot be renamed into
// place, the retired keys stay (a failed row, not a fixed pass), and the linked write's error
// ends the section with the variable put back and the scratch folders gone.
TEST_F(RoundEightTakeSectionTest, aSettingsWriteThatFailsShowsAsAFailedRowThenEndsTheSection)
{
    ScopedEnv config("VELMOT_CONFIG", "earlier.json");
    platform::FaultPlan plan;
    plan.fail(temporary_, platform::FileOp::rename, EIO);
    // The faults apply while this object lives, so it has to be in place before the section starts
    // writing.
    platform::FileFaults::Scope faults(plan);
    // Stream and Checks are built by hand here, because the section throws and the rows written up
    // to that point are still needed.
    std::ostringstream out;
    Checks checks(out);
    EXPECT_ANY_THROW(SelfTest::r8Take(checks, std::nullopt));
    EXPECT_NE(out.str().find("✗ the two ntfy keys are gone, every other setting kept\n"), std::string::npos) << out.str();
    // The last group's heading is absent, so the exception ended the section before reaching it.
    EXPECT_EQ(out.str().find("\nParakeetTranscriber.copyFromQuarvelin"), std::string::npos);
    EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), "earlier.json");
    EXPECT_TRUE(nothingLeftBehind());
}

} // namespace
} // namespace velmot
