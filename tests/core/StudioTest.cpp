/*
 * Checks the table of themes, how the settings file chooses one, and how the colours read against
 * each other in each appearance. Settings go through a file at Config::path() under a temporary
 * home, while colours are compared as packed 24-bit RGB numbers, so no window is needed. Two small
 * functions turn such numbers into a luminance and a contrast ratio for the test of readable inks.
 * The last test reads the asset catalogue below VELMOT_SOURCE_DIR, so it needs the source tree at
 * run time.
 */
#include "BuildPaths.hpp"
#include "velmot/core/Studio.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using Studio::Appearance;
using Studio::Theme;

// The settings file of a temporary home.
class SettingsFile {
public:
    void write(const std::string& text) const
    {
        // An ofstream does not create folders, so without this the write into a fresh home would
        // fail silently.
        fs::create_directories(Config::path().parent_path());
        // The stream is a temporary: it is flushed and closed when the statement ends, before the
        // test reads the file.
        std::ofstream(Config::path()) << text;
    }
    // fs::remove only returns false when there is no file, so this may be called before the first
    // write.
    void remove() const { fs::remove(Config::path()); }

private:
    platform::sim::TemporaryHome home_;
};

TEST(StudioTest, fiveThemesInPickerOrderOceanFirstEachFillItsDarkInk)
{
    std::vector<std::string_view> ids;
    for (const auto& theme : Theme::all()) {
        ids.push_back(theme.id);
        EXPECT_EQ(theme.fill, theme.inkDark) << theme.id;
    }
    // Comparing whole vectors checks the number of themes and their order together.
    EXPECT_EQ(ids, (std::vector<std::string_view> { "ocean", "graphite", "amber", "moss", "plum" }));

    const auto& plum = Theme::named("plum");
    EXPECT_EQ(plum.id, "plum");
    EXPECT_EQ(plum.label, "Plum");
    // ink() joins both inks into one dynamic colour: plum gives 0x5E3A66 in the light appearance
    // and 0xD9BCE0 in the dark one.
    EXPECT_EQ(plum.ink().resolve(Appearance::aqua), 0x5E3A66u);
    EXPECT_EQ(plum.ink().resolve(Appearance::darkAqua), 0xD9BCE0u);
    EXPECT_EQ(plum.fill, 0xD9BCE0u);
    const auto& ocean = Theme::named("ocean");
    EXPECT_EQ(ocean.inkLight, 0x2F5BFFu);
    EXPECT_EQ(ocean.inkDark, 0x8EAAFFu);
}

TEST(StudioTest, aThemeIsFoundByItsExactIdElseOcean)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> id;
        std::string_view expected;
    };
    // No id, an empty one and an unknown one fall back to ocean instead of failing, so settings
    // that name a dropped theme still give a usable one.
    const Case cases[] = {
        { "none stored", std::nullopt, "ocean" },
        { "moss", "moss", "moss" },
        { "every id is its own", "graphite", "graphite" },
        { "case counts", "Moss", "ocean" },
        { "empty", "", "ocean" },
        { "a theme that no longer exists", "banana", "ocean" },
        { "a prefix", "oce", "ocean" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Theme::named(c.id).id, c.expected);
    }
}

TEST(StudioTest, theSettingsFileChoosesTheTheme)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string_view expected;
    };
    // The unclosed object does name moss, yet gives ocean: a file that does not parse counts for
    // nothing, even the part before the error.
    const Case cases[] = {
        { "no settings file", std::nullopt, "ocean" },
        { "no theme key", R"({"hotkey": "fn"})", "ocean" },
        { "an empty name", R"({"theme": ""})", "ocean" },
        { "a number", R"({"theme": 3})", "ocean" },
        { "moss", R"({"theme": "moss"})", "moss" },
        { "capital Moss", R"({"theme": "Moss"})", "ocean" },
        { "not JSON", R"({"theme": "moss")", "ocean" },
        { "not an object", R"(["theme", "moss"])", "ocean" },
    };
    SettingsFile settings;
    // One home serves all cases, so each must overwrite or remove what the case before it left.
    // fromSettings() has to read the file again on each call, unlike Studio::current().
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file)
            settings.write(*c.file);
        else
            settings.remove();
        EXPECT_EQ(Theme::fromSettings().id, c.expected);
    }
}

TEST(StudioTest, theCurrentThemeHoldsForTheLifeOfTheProcess)
{
    SettingsFile settings;
    // Taken as it comes and not compared with a fixed id, because the value belongs to the whole
    // process and may have been set before this test.
    const auto& first = Studio::current();
    // Going through all five themes makes sure that at least four differ from the one held, so a
    // fresh read of the file would show.
    for (const auto& theme : Theme::all()) {
        // The raw strings are the text before and after the id: for moss they give {"theme":
        // "moss"}.
        settings.write(R"({"theme": ")" + std::string(theme.id) + R"("})");
        EXPECT_EQ(Studio::current(), first) << "after the settings chose " << theme.id;
    }
}

TEST(StudioTest, coloursResolveByTheBestMatchingStandardAppearance)
{
    struct Case {
        Appearance appearance;
        std::string_view systemName;
        uint32_t surface, raised, errorInk;
    };
    // The high contrast appearances expect the same colours as their plain counterparts, light
    // with light and dark with dark.
    const Case cases[] = {
        { Appearance::aqua, "NSAppearanceNameAqua", 0xF7F8F7, 0xFFFFFF, 0x9A2D25 },
        { Appearance::darkAqua, "NSAppearanceNameDarkAqua", 0x1D2326, 0x293237, 0xFFB3AA },
        { Appearance::highContrastAqua, "NSAppearanceNameAccessibilityHighContrastAqua", 0xF7F8F7, 0xFFFFFF,
            0x9A2D25 },
        { Appearance::highContrastDarkAqua, "NSAppearanceNameAccessibilityHighContrastDarkAqua", 0x1D2326, 0x293237,
            0xFFB3AA },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemName);
        EXPECT_EQ(Studio::systemName(c.appearance), c.systemName);
        EXPECT_EQ(Studio::surface.resolve(c.appearance), c.surface);
        EXPECT_EQ(Studio::raised.resolve(c.appearance), c.raised);
        EXPECT_EQ(Studio::errorInk.resolve(c.appearance), c.errorInk);
    }
}

// Relative luminance of a packed RGB colour, from 0 for black to 1 for white; the three weights
// add up to 1.
double luminance(uint32_t rgb)
{
    double sum = 0;
    const double weights[] = { 0.2126, 0.7152, 0.0722 };
    for (int i = 0; i < 3; ++i) {
        // The shift is 16, 8 and 0 for red, green and blue: 0x2F5BFF gives 0x2F, 0x5B and 0xFF,
        // each then scaled to 0..1.
        double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
        // Very dark channels, bytes 0 to 10, take the straight part of the curve; 10 / 255 is
        // 0.0392, just under the limit.
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// The lighter colour goes on top whichever argument it is, so the order does not matter. Adding
// 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
double contrast(uint32_t a, uint32_t b)
{
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The settings window's colours hold text at 4.5:1 and control outlines at 3:1 against the page
// and a card in every appearance; the accent inks count as text.
TEST(StudioTest, everyInkReadsOnThePageAndOnACard)
{
    struct Ink {
        std::string name;
        Studio::Dynamic colour;
        double required;
    };
    std::vector<Ink> inks = {
        { "textPrimary", Studio::textPrimary, 4.5 },
        { "textSecondary", Studio::textSecondary, 4.5 },
        { "errorInk", Studio::errorInk, 4.5 },
        { "controlBorder", Studio::controlBorder, 3 },
    };
    for (const auto& theme : Theme::all())
        inks.push_back({ std::string(theme.id), theme.ink(), 4.5 });

    // Four fixed colours and five theme inks make nine, each tried on two backgrounds. Ink and
    // background are resolved for the same appearance, as they would be seen together.
    for (auto appearance : Studio::kAppearances) {
        for (auto [background, colour] : { std::pair { "page", Studio::surface }, { "card", Studio::raised } }) {
            for (const auto& ink : inks) {
                double ratio = contrast(ink.colour.resolve(appearance), colour.resolve(appearance));
                EXPECT_GE(ratio, ink.required)
                    << ink.name << " on the " << background << ", " << Studio::systemName(appearance);
            }
        }
    }
}

// The accent colour that an app bundle's asset catalogue carries is the default theme's ink.
TEST(StudioTest, theBrandingAccentColourIsOceansInk)
{
    std::ifstream file(fs::path(VELMOT_SOURCE_DIR) / "Branding/Accent.xcassets/AccentColor.colorset/Contents.json");
    // Must stop the test here, since parsing a stream that did not open would throw.
    ASSERT_TRUE(file) << "Branding/Accent.xcassets is missing";
    auto json = nlohmann::json::parse(file);
    // Packs the hexadecimal components in the order of Theme's numbers: 2F, 5B and FF grow to
    // 0x2F, 0x2F5B and 0x2F5BFF.
    auto rgbOf = [](const nlohmann::json& entry) {
        const auto& parts = entry.at("color").at("components");
        uint32_t rgb = 0;
        for (const char* channel : { "red", "green", "blue" })
            rgb = (rgb << 8) | std::stoul(parts.at(channel).get<std::string>(), nullptr, 16);
        return rgb;
    };
    // Optional, so that a catalogue without a light or dark entry fails the comparison instead of
    // passing as black.
    std::optional<uint32_t> light, dark;
    // An entry that lists appearances is taken as the dark one, an entry without them as the light
    // one.
    for (const auto& entry : json.at("colors"))
        (entry.contains("appearances") ? dark : light) = rgbOf(entry);
    const auto& ocean = Theme::named(std::nullopt);
    EXPECT_EQ(light, ocean.inkLight);
    EXPECT_EQ(dark, ocean.inkDark);
}

} // namespace
} // namespace velmot
