#include "velmot/selftest/SelfTest.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

struct Report {
    std::string text;
    int64_t failures;
};

Report report(void (*section)(Checks&))
{
    std::ostringstream out;
    Checks checks(out);
    section(checks);
    return { out.str(), checks.failures() };
}

TEST(CoreSectionsTest, hotkeys)
{
    auto result = report(SelfTest::hotkeys);
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(result.text,
        "\nHotkey\n"
        "✓ fn resolves to the default\n"
        "✓ names are case-insensitive\n"
        "✓ an unknown name is rejected, not defaulted\n"
        "✓ every hotkey has a distinct keycode\n"
        "✓ every hotkey has a distinct name\n"
        "\nLatchKey\n"
        "✓ fn shares a flag with nothing, so every latch is available\n"
        "✓ a shift hotkey cannot latch with shift — it would lock the instant it was pressed\n"
        "✓ and neither can option with option\n"
        "✓ a stored choice is honoured\n"
        "✓ one the hotkey would trip over falls back to the first that works\n"
        "✓ and an unknown name falls back rather than turning sticky hold off\n");
}

} // namespace
} // namespace velmot
