// The shell-visuals section: every row holds on the real images and views, the accent row reads
// the checkout's brand assets or prints its skip line, and a row whose measurement breaks (a blank
// mark, a blank tile, a percentage with a space, a label that cannot be measured, a section too
// wide) prints its cross and is counted.

#include "BuildPaths.hpp"
#include "velmot/selftest/shell/R8Shell.hpp"

// Before the file helpers, whose namespace velmot::testing hides gtest's in these headers.
#include "selftest/kit/SectionReport.hpp"
#include "ui/QtTestApp.hpp"

#include "ProgramCopy.hpp"
#include "VelmotProcess.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/menu/AppIcon.hpp"

#include <gtest/gtest.h>

#include <QIcon>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using r8shell::Sources;
using test::reportOf;

// The trailing newline is part of the text, so an `ends_with` check on it proves that nothing was
// printed after the skip line.
constexpr std::string_view kSkipLine = "AccentColor — skipped: no checkout beside this binary\n";

// The Qt application has to exist before the section runs, because the section draws images and
// measures widgets. Tests that run the section inside this process come through here and change
// only the sources they pass in.
test::SectionReport run(const Sources& sources)
{
    test::qtApp();
    return reportOf([&](Checks& checks) { r8shell::section(checks, sources); });
}

// The program's own sources as a copy built in the checkout's build folder sees them, wherever
// this test program was built (packagers and IDEs build outside the checkout): the checkout is
// known when the build is configured.
Sources checkoutSources()
{
    // Only the program's path is set. The glyph, tile, percentage, label and width sources keep
    // their defaults, which the broken cases below replace one at a time.
    Sources sources;
    sources.binary = fs::path(VELMOT_SOURCE_DIR) / ".build" / "release" / "velmot";
    return sources;
}

// An image of the mark's size that draws nothing at all.
BrandMark::Image blank(qreal width, qreal height) { return { QIcon(), QSizeF(width, height), {} }; }

// Gives the failed row whose label begins with `start`, from its cross up to but not including the
// newline, or an empty string if there is none. On a last line without a newline the count passed
// to `substr` is far too large, and `substr` cuts it at the end of the text.
std::string failedLine(const std::string& text, std::string_view start)
{
    auto at = text.find("✗ " + std::string(start));
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

TEST(ShellVisualsSectionTest, everyRowHoldsAndTheAccentIsReadFromTheCheckout)
{
    auto sources = checkoutSources();
    // Stops here with the path if no checkout is found from it. Otherwise the missing accent row
    // would only show up as a mismatch at the end of the report.
    ASSERT_TRUE(AppIcon::layeredSource(sources.binary)) << sources.binary;
    auto report = run(sources);
    EXPECT_EQ(report.failures, 0) << report.text;
    EXPECT_TRUE(report.text.starts_with("\nR8 · shell\n✓ a percentage as the pill says it, with no space\n")) << report.text;
    // Labels that end in a newline are matched to the end of the row. The others stop just before
    // a measured value, which may differ between machines and fonts.
    for (std::string_view line : { "✓ the idle mark is centred in its item at 1x and 2x: [\"",
             "✓ the 1x badges are whole pixels: no part-covered ones\n",
             "✓ the in-app tile runs edge to edge, no icon margin, and its corners are round\n",
             "✓ Rephrase with a long oMLX name fits Settings' 552 pt column (narrowest ",
             "✓ an active window's prominent label is white on the light ink (luminance ",
             "✓ an inactive one keeps the system's label, not white on grey (luminance " })
        EXPECT_NE(report.text.find(line), std::string::npos) << line << "\n" << report.text;
    // The accent row is the section's last, so this ending also shows that it was really compared
    // and not replaced by the skip line.
    EXPECT_TRUE(report.text.ends_with("✓ the app's accent colour is Ocean's ink, light and dark\n")) << report.text;
}

TEST(ShellVisualsSectionTest, withoutACheckoutBesideTheProgramTheAccentRowIsSkippedAndCountsNothing)
{
    platform::sim::SimEnvironment env;
    Sources sources;
    sources.binary = env.home() / "Applications" / "velmot.app" / "Contents" / "MacOS" / "velmot";
    auto report = run(sources);
    EXPECT_EQ(report.failures, 0) << report.text;
    // Including the end of the row before pins the skip line directly behind the tile row, with no
    // accent row, passed or failed, between them.
    EXPECT_TRUE(report.text.ends_with(std::string("round\n") + std::string(kSkipLine))) << report.text;
}

// As an installed copy runs it: the program outside any checkout prints the skip line and passes.
TEST(ShellVisualsSectionTest, aCopyOfTheProgramWithNoCheckoutBesideItSkipsTheAccentRowAndPasses)
{
    platform::sim::SimEnvironment env;
    auto copy = env.home() / "Applications" / "velmot.app" / "Contents" / "MacOS" / "velmot";
    test::placeProgram(copy);
    test::Process velmot(env.home(), "r8shell", copy.string(), { "selftest", "--only", "r8shell" },
        { test::Process::currentWith({ { "QT_QPA_PLATFORM", std::nullopt } }), std::nullopt, SIGKILL });
    EXPECT_EQ(velmot.wait(), 0) << velmot.out() << velmot.err();
    EXPECT_TRUE(velmot.out().starts_with("\nR8 · shell\n")) << velmot.out();
    // The skip line comes right before the summary and the exit code is 0, so a skipped row counts
    // neither as a failure nor as a reason to withhold the pass.
    EXPECT_TRUE(velmot.out().ends_with(std::string(kSkipLine) + "\n✓ all checks passed\n")) << velmot.out();
}

// A checkout whose accent file is missing or does not read as a colour set skips the row too.
TEST(ShellVisualsSectionTest, aBrokenAccentFileInTheCheckoutSkipsTheRow)
{
    platform::sim::SimEnvironment env;
    auto checkout = env.home() / "src";
    fs::create_directories(checkout / "Branding" / "Velmot.icon");
    fs::create_directories(checkout / ".build" / "release");
    auto contents = checkout / "Branding" / "Accent.xcassets" / "AccentColor.colorset" / "Contents.json";
    Sources sources;
    sources.binary = checkout / ".build" / "release" / "velmot";
    // The missing file has to come first: the later passes write to the same path, and nothing
    // removes the file between them. The last text is valid JSON, but its `colors` is an object
    // where a list is needed.
    const std::optional<std::string> files[] = { std::nullopt, "not json", R"({"colors": {"color": 1}})" };
    for (const auto& file : files) {
        SCOPED_TRACE(file.value_or("missing"));
        if (file)
            testing::writeFile(contents, *file);
        auto report = run(sources);
        EXPECT_EQ(report.failures, 0) << report.text;
        EXPECT_TRUE(report.text.ends_with(kSkipLine)) << report.text;
    }
    // One that reads but holds other colours fails the row, with both lists shown.
    testing::writeFile(contents, R"({"colors": [{"color": {"components": {"red": "0x00", "green": "0x00", "blue": "0x00"}}}]})");
    auto report = run(sources);
    EXPECT_EQ(report.failures, 1) << report.text;
    // The lists print packed RGB values in decimal: 3103743 is 0x2F5BFF and 9349887 is 0x8EAAFF.
    // The file written above has a single entry with all channels zero, hence the one 0.
    EXPECT_TRUE(report.text.ends_with("✗ the app's accent colour is Ocean's ink, light and dark\n"
                                      "    expected: [3103743, 9349887]\n"
                                      "    actual:   [0]\n"))
        << report.text;
}

// Rows the report shows as passes can fail: each broken source fails its own rows and no other.
TEST(ShellVisualsSectionTest, aBrokenMeasurementFailsItsRowAndTheRunGoesOn)
{
    // `breaks` spoils one source, `failures` is the exact number of rows that must then fail, and
    // `failed` holds the beginnings of their labels. The exact count is what shows that no other
    // row failed with them.
    struct Case {
        std::string_view name;
        std::function<void(Sources&)> breaks;
        int64_t failures;
        std::vector<std::string_view> failed;
    };
    // One source can feed two rows. The fixed "42 %" is returned for NaN and infinity as well, so
    // both percentage rows fail. A luminance of -1 fails both label rows, while 1.0 is right for
    // the active window and fails only the inactive one. The width of 779.5 is over the 552 pt
    // column and appears in the row as 779.
    const Case cases[] = {
        { "a blank idle mark", [](Sources& s) {
             // The working function is copied out before `s.glyph` is replaced and is captured by
             // value. Calling `s.glyph` from inside the new function would make it call itself for
             // the other states. The blank idle mark gives "0|-1" at both scales.
             auto real = s.glyph;
             s.glyph = [real](BrandMark::State state) {
                 return state == BrandMark::State::idle ? blank(BrandMark::widestGlyph(), 18) : real(state);
             };
         },
            1, { "the idle mark is centred in its item at 1x and 2x: [\"0|-1\", \"0|-1\"]" } },
        { "a blank tile", [](Sources& s) { s.tile = [](qreal points) { return blank(points, points); }; }, 1,
            { "the in-app tile runs edge to edge" } },
        { "a tile that cannot be drawn into a bitmap", [](Sources& s) { s.tile = [](qreal) { return blank(0, 0); }; }, 1,
            { "the in-app tile runs edge to edge" } },
        { "a percentage with a space", [](Sources& s) { s.percent = [](double) { return std::string("42 %"); }; }, 2,
            { "a percentage as the pill says it", "no trap on NaN or infinity" } },
        { "a label that cannot be measured", [](Sources& s) { s.labelInk = [](bool) { return -1.0; }; }, 2,
            { "an active window's prominent label is white on the light ink (luminance -1.0)",
                "an inactive one keeps the system's label, not white on grey (luminance -1.0)" } },
        { "white text in an inactive window too", [](Sources& s) { s.labelInk = [](bool) { return 1.0; }; }, 1,
            { "an inactive one keeps the system's label, not white on grey (luminance 1.0)" } },
        { "a section too wide", [](Sources& s) { s.rephraseWidth = [] { return 779.5; }; }, 1,
            { "Rephrase with a long oMLX name fits Settings' 552 pt column (narrowest 779 pt)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh sources for each case, so that one case's broken source does not carry over into
        // the next.
        auto sources = checkoutSources();
        c.breaks(sources);
        auto report = run(sources);
        EXPECT_EQ(report.failures, c.failures) << report.text;
        for (auto start : c.failed)
            EXPECT_FALSE(failedLine(report.text, start).empty()) << start << "\n" << report.text;
        // Searched without a tick or cross, because only its presence matters: the accent row
        // comes last, so finding it means the broken row did not end the run.
        EXPECT_NE(report.text.find("the app's accent colour is Ocean's ink"), std::string::npos) << "the run went on";
    }
}

// `--only shell` picks the shell sections in table order; the settings window's section is the
// table's last, and the shell visuals follow the round-eight take.
TEST(ShellVisualsSectionTest, theShellSectionsAreChosenInTableOrder)
{
    auto table = SelfTest().sections();
    std::vector<std::string> shell;
    for (const auto& section : table)
        if (SelfTest::matches(section.name, "shell"))
            shell.push_back(section.name);
    std::vector<std::string> order { "uxShell", "r8Shell", "r9Shell" };
    // Names the table does not hold are dropped from the expected list, so the comparison checks
    // order and rejects any other section that matches "shell", but does not demand all three. The
    // check for `r8Shell` below keeps the test from passing on an empty list.
    std::erase_if(order, [&](const std::string& name) { return std::find(shell.begin(), shell.end(), name) == shell.end(); });
    EXPECT_EQ(shell, order);
    EXPECT_NE(std::find(shell.begin(), shell.end(), "r8Shell"), shell.end());
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().name, "settings");
    auto take = std::find_if(table.begin(), table.end(), [](const auto& s) { return s.name == "r8Take"; });
    // Both asserts must come before the dereference: `take + 1` is only valid if the take was
    // found, and may itself be the end of the table.
    ASSERT_NE(take, table.end());
    ASSERT_NE(take + 1, table.end());
    EXPECT_EQ((take + 1)->name, "r8Shell");
}

TEST(ShellVisualsSectionTest, theMeasuresReadPixels)
{
    test::qtApp();
    // -1 means there was nothing to measure: no image, a null image, or one with no pixel solid
    // enough to count as ink. Real luminances run from 0 to 1, so it cannot be mistaken for black.
    EXPECT_EQ(r8shell::inkLuminance(std::nullopt), -1);
    EXPECT_EQ(r8shell::inkLuminance(QImage()), -1);
    QImage faint(4, 4, QImage::Format_ARGB32);
    faint.fill(QColor(255, 255, 255, 150)); // alpha 0.59: not ink
    EXPECT_EQ(r8shell::inkLuminance(faint), -1);
    QImage mixed(2, 1, QImage::Format_ARGB32);
    mixed.setPixelColor(0, 0, Qt::white);
    mixed.setPixelColor(1, 0, Qt::black);
    // The mean over the ink pixels: white counts 1 and black 0, so one of each gives 0.5.
    EXPECT_DOUBLE_EQ(r8shell::inkLuminance(mixed), 0.5);

    EXPECT_GT(r8shell::labelInk(true), 0.9);
    double inactive = r8shell::labelInk(false);
    EXPECT_GE(inactive, 0);
    EXPECT_LT(inactive, 0.2);

    auto tile = r8shell::alpha(BrandMark::tileImage(32), 32, 1);
    // One value per pixel, row by row: 32 points at scale 1 give 32 × 32 = 1024 values, and at
    // scale 2 they give 64 × 64 = 4096. Index 512 is therefore row 16, column 0.
    ASSERT_EQ(tile.size(), 1024u);
    EXPECT_EQ(tile[0], 0) << "the rounded corner";
    EXPECT_EQ(tile[512], 255) << "the left edge halfway down";
    EXPECT_EQ(r8shell::alpha(BrandMark::tileImage(32), 32, 2).size(), 4096u);

    auto columns = r8shell::glyphColumns();
    ASSERT_EQ(columns.idle.size(), 2u);
    for (auto [left, right] : columns.idle) {
        // Needed beside the difference check: a blank mark reads as 0 and -1, which differ by only
        // 1 and would pass as centred.
        EXPECT_GE(right, 0);
        EXPECT_LT(std::abs(left - right), 2);
    }
    EXPECT_EQ(columns.soft, 0);
}

TEST(ShellVisualsSectionTest, theAccentColoursOfAColourSet)
{
    // Read from the real checkout, so changing the brand's accent file means changing the two
    // colours expected below and the decimal list in the broken-file test above.
    const std::string branding = testing::contents(fs::path(VELMOT_SOURCE_DIR) / "Branding" / "Accent.xcassets"
        / "AccentColor.colorset" / "Contents.json");
    struct Case {
        std::string_view name;
        std::string json;
        // No value means the text is not a colour set at all, which makes the section skip its
        // row. An empty list means it was read but no entry gave a colour.
        std::optional<std::vector<uint32_t>> colours;
    };
    auto one = [](std::string components) { return R"({"colors": [{"color": {"components": )" + components + "}}]}"; };
    // A colour is packed as red, green, blue, one byte each. With the first two characters
    // dropped, "##7f" gives 7F, "0x0A" gives 0A and "0xzz" gives 0, so the result is 0x7F0A00.
    // "0x100" does not fit a byte and becomes 0 instead of being cut down. A component that is not
    // text, such as a numeric alpha, loses the whole colour, not just that channel.
    const Case cases[] = {
        { "the checkout's own", branding, std::vector<uint32_t> { 0x2F5BFF, 0x8EAAFF } },
        { "not JSON", "{", std::nullopt },
        { "not an object", "[1]", std::nullopt },
        { "no colors", "{}", std::nullopt },
        { "colors not a list", R"({"colors": {}})", std::nullopt },
        { "a list entry that is not an object", R"({"colors": [1]})", std::nullopt },
        { "entries without components give no colour", R"({"colors": [{}, {"color": {}}, {"color": {"components": 1}}]})",
            std::vector<uint32_t> {} },
        { "components that are not all texts", one(R"({"red": "0xFF", "alpha": 1})"), std::vector<uint32_t> {} },
        { "missing and empty channels are 0", one(R"({"red": "0xFF", "green": ""})"), std::vector<uint32_t> { 0xFF0000 } },
        { "the first two characters are dropped, whatever they are", one(R"({"red": "##7f", "green": "0x0A", "blue": "0xzz"})"),
            std::vector<uint32_t> { 0x7F0A00 } },
        { "more than a byte is no channel", one(R"({"red": "0x100", "green": "0xFFFFFFFFF", "blue": "0x01"})"),
            std::vector<uint32_t> { 0x000001 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r8shell::accentColours(c.json), c.colours);
    }
}

} // namespace
} // namespace velmot
