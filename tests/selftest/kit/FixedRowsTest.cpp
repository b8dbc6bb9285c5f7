#include "velmot/selftest/kit/FixedRows.hpp"

#include "selftest/kit/SectionReport.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

// Rows the report shows as plain passes still fail, with both values, when the rule under them
// breaks: each kind below is handed a wrong rule.

using test::reportOf;

// A counter that forgets to move on: every take gets the same number.
struct StuckCounter {
    int current = 0;
    int start() { return current; }
    bool isCurrent(int take) const { return take == current; }
};

TEST(FixedRowsTest, aCounterThatDoesNotMoveOnLetsAnOldTakeResetTheMenuBar)
{
    auto result = reportOf([](Checks& checks) { FixedRows::takeGeneration<StuckCounter>(checks); });
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.text,
        "✓ a take's own completion resets the menu bar\n"
        "✗ an older completion cannot reset a newer take\n"
        "    expected: false\n"
        "    actual:   true\n"
        "✓ and the newer take's own still can\n");
}

TEST(FixedRowsTest, aRestoreRuleThatAlwaysGivesBackFailsTheRowsThatKeep)
{
    auto result = reportOf([](Checks& checks) { FixedRows::restoreDefault(checks, [](const auto&, auto) { return true; }); });
    EXPECT_EQ(result.failures, 2);
    EXPECT_EQ(result.text,
        "\nAudioDevices.shouldRestoreDefault\n"
        "✓ a borrowed default still on velmot's pick is given back\n"
        "✗ one the person or another app changed since is left alone\n"
        "    expected: false\n"
        "    actual:   true\n"
        "✗ nothing borrowed, nothing restored\n"
        "    expected: false\n"
        "    actual:   true\n");
}

TEST(FixedRowsTest, aStaleRuleThatNeverReopensFailsEveryReason)
{
    auto result = reportOf([](Checks& checks) {
        FixedRows::staleReason(checks, [](const AudioCapture::UnitFacts&) { return std::optional<std::string>(); });
    });
    EXPECT_EQ(result.failures, 4);
    EXPECT_NE(result.text.find("✗ not once the device is gone\n    expected: true\n    actual:   false\n"), std::string::npos);
    EXPECT_NE(result.text.find("✓ a running unit on the wanted, living device is reused\n"), std::string::npos);
}

} // namespace
} // namespace velmot
