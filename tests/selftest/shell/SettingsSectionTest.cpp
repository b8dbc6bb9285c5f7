// The settings-window section: every row holds on the real window, the person's own defaults
// file is read and left byte for byte as it was (in process and as `velmot selftest --only
// settings`), and a wrong rule shows as a failed row that is counted.

#include "velmot/selftest/shell/Settings.hpp"

// Before the file helpers, whose namespace velmot::testing hides gtest's in these headers.
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "ui/QtTestApp.hpp"

#include "VelmotProcess.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/UserDefaults.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using settingscheck::Rules;
using test::reportOf;

class SettingsSectionTest : public test::SectionFixture {
protected:
    SettingsSectionTest() { test::qtApp(); }

    test::SectionReport run(const Rules& rules = {})
    {
        return reportOf([&](Checks& checks) { settingscheck::section(checks, rules); });
    }

    // The person's defaults, with a pane kept and a frame of their own.
    fs::path personsDefaults()
    {
        auto file = platform::posix::PlistUserDefaults::standardPath();
        platform::posix::PlistUserDefaults defaults(file);
        defaults.set("velmot.settings.pane", platform::PropertyValue(std::string("About")));
        defaults.set("NSWindow Frame velmot.settings", platform::PropertyValue(std::string("1 2 600 400 0 0 1440 900 ")));
        return file;
    }

    // No scratch folder of the check is left in the temporary folder (Qt keeps its runtime folder
    // there when the session has none).
    bool noScratchLeft() const
    {
        for (const auto& entry : fs::directory_iterator(temporary_))
            if (entry.path().filename().string().starts_with("velmot-"))
                return false;
        return true;
    }
};

// The rows' labels in the order they are printed.
std::vector<std::string> labels(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("✓ ") || line.starts_with("✗ "))
            found.push_back(line.substr(line.find(' ') + 1));
    return found;
}

TEST_F(SettingsSectionTest, everyRowHoldsInOrderAndNothingIsLeftBehind)
{
    auto file = personsDefaults();
    auto before = testing::contents(file);
    auto report = run();
    EXPECT_EQ(report.failures, 0) << report.text;
    EXPECT_TRUE(report.text.starts_with("\nHubWindowController\n✓ five panes, in this order\n")) << report.text;
    auto rows = labels(report.text);
    ASSERT_EQ(rows.size(), 27u) << report.text;
    EXPECT_EQ(std::vector(rows.begin() + 5, rows.begin() + 10),
        (std::vector<std::string> { "a link to About selects its tab, titles the window and fits it",
            "a link to Model selects its tab, titles the window and fits it",
            "a link to Vocabulary selects its tab, titles the window and fits it",
            "a link to Dictation selects its tab, titles the window and fits it",
            "a link to General selects its tab, titles the window and fits it" }));
    EXPECT_EQ(rows[15], "the person's own defaults are not written");
    EXPECT_EQ(rows[22], "and as the window closes");
    EXPECT_EQ(rows.back(), "every text ink 4.5:1 and the control border 3:1, on the page and on a card, in all four");
    EXPECT_EQ(testing::contents(file), before);
    EXPECT_TRUE(noScratchLeft());
}

// Rows the report shows as passes can fail: a wrong rule is a failed row, counted, and the run
// goes on to the last row.
TEST_F(SettingsSectionTest, aWrongRuleFailsItsRow)
{
    struct Case {
        std::string_view name;
        std::function<void(Rules&)> breaks;
        std::vector<std::string_view> failed;
    };
    const Case cases[] = {
        { "a fit that never lifts the window",
            [](Rules& r) {
                r.fit = [](const platform::Rect& frame, platform::Size from, platform::Size to, const std::optional<platform::Rect>&) {
                    return ui::fittedFrame(frame, from, to, std::nullopt);
                };
            },
            { "a tall pane opened low on a short screen stays above the Dock",
                "and one taller than the screen keeps its title bar on it" } },
        { "a pane height without its floor",
            [](Rules& r) {
                r.paneHeight = [](double measured, std::optional<double> screen) {
                    return measured <= 0 ? 560 : std::ceil(std::min(measured, *screen - 140));
                };
            },
            { "a pane is as tall as it is, a long one scrolls under the screen's height, and none opens as a sliver" } },
        { "a launch that forgets the kept pane too",
            [](Rules& r) {
                r.launchTidyUp = [](platform::UserDefaults& defaults) {
                    ui::forgetSidebarFrame(defaults);
                    defaults.remove("velmot.settings.pane");
                };
            },
            { "the sidebar window's saved frame is removed at launch, and nothing else" } },
        { "a launch that keeps the old frame", [](Rules& r) { r.launchTidyUp = [](platform::UserDefaults&) { }; },
            { "the sidebar window's saved frame is removed at launch, and nothing else" } },
        { "colours always resolved light",
            [](Rules& r) {
                r.hex = [](const Studio::Dynamic& colour, Studio::Appearance) {
                    return settingscheck::hex(colour, Studio::Appearance::aqua);
                };
            },
            { "the page is Quarvelin' surface", "and a card is its raised" } },
        { "a border that misses its contrast",
            [](Rules& r) {
                r.hex = [](const Studio::Dynamic& colour, Studio::Appearance appearance) {
                    return colour == Studio::controlBorder ? 0xD0D0D0 : settingscheck::hex(colour, appearance);
                };
            },
            { "every text ink 4.5:1 and the control border 3:1" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        c.breaks(rules);
        auto report = run(rules);
        EXPECT_EQ(report.failures, static_cast<int64_t>(c.failed.size())) << report.text;
        for (auto label : c.failed)
            EXPECT_NE(report.text.find("✗ " + std::string(label)), std::string::npos) << label << "\n" << report.text;
        EXPECT_EQ(labels(report.text).size(), 27u) << report.text;
    }
}

TEST_F(SettingsSectionTest, theContrastSweepNamesEachInkThatMisses)
{
    Rules rules;
    rules.hex = [](const Studio::Dynamic& colour, Studio::Appearance appearance) {
        return colour == Studio::textSecondary && Studio::isDark(appearance) ? 0x3A4448 : settingscheck::hex(colour, appearance);
    };
    auto report = run(rules);
    EXPECT_NE(report.text.find("    actual:   [\"textSecondary on the page, NSAppearanceNameDarkAqua\", "
                               "\"textSecondary on the card, NSAppearanceNameDarkAqua\", "
                               "\"textSecondary on the page, NSAppearanceNameAccessibilityHighContrastDarkAqua\", "
                               "\"textSecondary on the card, NSAppearanceNameAccessibilityHighContrastDarkAqua\"]\n"),
        std::string::npos)
        << report.text;

    struct Pair {
        uint32_t a, b;
        double ratio;
    };
    const Pair pairs[] = { { 0x000000, 0xFFFFFF, 21 }, { 0xFFFFFF, 0x000000, 21 }, { 0x777777, 0x777777, 1 } };
    for (const auto& p : pairs)
        EXPECT_NEAR(settingscheck::contrastRatio(p.a, p.b), p.ratio, 1e-9);
    EXPECT_NEAR(settingscheck::contrastRatio(0x767676, 0xFFFFFF), 4.54, 0.01);
}

// As a person runs it: the process in a home of its own holding a defaults file, which is read
// and afterwards still the same bytes.
TEST_F(SettingsSectionTest, theCommandLeavesThePersonsDefaultsFileAsItWas)
{
    auto file = personsDefaults();
    auto before = testing::contents(file);
    test::Velmot velmot(env_.home(), "settings", { "selftest", "--only", "settings" },
        test::Process::currentWith({ { "HOME", env_.home().string() }, { "QT_QPA_PLATFORM", "offscreen" },
            { "TMPDIR", temporary_.string() } }));
    EXPECT_EQ(velmot.wait(), 0) << velmot.out() << velmot.err();
    EXPECT_TRUE(velmot.out().starts_with("\nHubWindowController\n")) << velmot.out();
    EXPECT_TRUE(velmot.out().ends_with("\n\n✓ all checks passed\n")) << velmot.out();
    EXPECT_EQ(testing::contents(file), before);
    EXPECT_TRUE(noScratchLeft());
}

} // namespace
} // namespace velmot
