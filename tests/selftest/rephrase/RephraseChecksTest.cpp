#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/rephrase/Rephrase.hpp"

#include "velmot/platform/Environment.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::reportOf;

using RephraseChecksTest = test::SectionFixture;

// Every row holds against the real components with no heading of the section's own; the settings
// variable holds its earlier value afterwards and the scratch folder is gone.
TEST_F(RephraseChecksTest, holdsEveryRowAndPutsTheSettingsVariableBack)
{
    const std::optional<std::string> earlier[] = { std::nullopt, (env_.home() / "mine.json").string() };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        auto result = reportOf([](Checks& checks) { SelfTest::rephrase(checks, false); });
        EXPECT_EQ(result.failures, 0) << result.text;
        EXPECT_TRUE(result.text.starts_with("\nRephraseTrigger.match\n✓ ")) << result.text;
        EXPECT_EQ(test::groupLines("\n" + result.text),
            (std::vector<std::string> { "RephraseTrigger.match",
                "RephraseTrigger.match — the pause, as Parakeet and Whisper write it", "RephraseTrigger.match — German",
                "RephraseTrigger.match — not a trigger", "TakeSession.prepare — the order",
                "TakeSession.prepare — what Copy Last Transcript keeps", "RephraseModifier.resolve",
                "The modifier, from flagsChanged, in each hotkey mode", "HotkeyMonitor.onFlags",
                "Rephrase.outcome — every fallback types the take as spoken", "AppleRephrase.Problem",
                "Rephraser — interrupted while the model never answers", "Rephrase.clean", "OMLX.rephraseRequest",
                "OMLX.rephrase — through a stub, never a server", "RephraseSettings, through Config.set",
                "RecordingOverlay.State.rephrasing", "RephraseGuard — the facts of a take",
                "RephraseGuard — reformatted is kept", "RephraseGuard — lost or made up is a miss",
                "RephraseGuard.verdict", "Apple's model, live — skipped: needs --model" }));
        EXPECT_NE(result.text.find("✓ and the text never went on to localhost\n"), std::string::npos);
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
        EXPECT_TRUE(nothingLeftBehind());
        EXPECT_FALSE(fs::exists(env_.home() / "mine.json"));
    }
}

// The simulated on-device model is not there: with --model the live runs say why and measure
// nothing.
TEST_F(RephraseChecksTest, withTheModelFlagTheMissingOnDeviceModelIsNamedInsteadOfTimings)
{
    auto result = reportOf([](Checks& checks) { SelfTest::rephrase(checks, true); });
    EXPECT_EQ(result.failures, 0) << result.text;
    EXPECT_TRUE(result.text.ends_with(
        "\nApple's model, live\n  This Mac doesn’t support Apple Intelligence. Choose an oMLX model instead. — nothing "
        "to measure\n"))
        << result.text;
    EXPECT_EQ(result.text.find("ramble"), std::string::npos);
}

// The overlay's rows are computed from its rules: a pill that would show the rephrasing state with
// the overlay off, or let a notice through while rephrasing, fails them.
TEST_F(RephraseChecksTest, theOverlaysRowsFailWhenItsRulesDo)
{
    ScopedEnv config("VELMOT_CONFIG", (env_.home() / "config.json").string());
    rephrasecheck::OverlayRules wrong;
    wrong.holdsNotices = [](const ui::OverlayState& state) { return state.listening(); };
    wrong.showsInPill = [](const ui::OverlayState&, bool) { return true; };
    auto result = reportOf([&](Checks& checks) {
        rephrasecheck::Context context { checks, env_, env_.home() };
        rephrasecheck::overlay(context, wrong);
    });
    EXPECT_EQ(result.failures, 3) << result.text;
    for (const char* label : { "✗ a take still going: a notice waits for it\n", "✗ with the mic closed\n",
             "✗ the overlay switched off shows none of it\n" })
        EXPECT_NE(result.text.find(label), std::string::npos) << label;
    EXPECT_NE(result.text.find("✓ but the note after a fallback, briefly, all the same\n"), std::string::npos);
}

} // namespace
} // namespace velmot
