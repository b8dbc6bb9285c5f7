/*
 * Checks how ApplicationChoice::choose turns what is known about the display into a decision to
 * run as a desktop or headless, and into the one line that explains it. Both tests walk a table
 * and hand choose a lambda in place of a real attempt to open a display, so the answer to an
 * attempt is fixed by the row. The first test compares the kind, the line and the number of
 * attempts; the second turns the overlay off and compares the line alone.
 */
#include "velmot/app/ApplicationChoice.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using Kind = ApplicationChoice::Kind;

TEST(ApplicationChoiceTest, aDisplayThatOpensGivesTheDesktopAndEveryOtherCaseSaysWhyNot)
{
    // The meaning of the text follows the flag: the plugin's name when the display opened, the
    // reason when it did not. An empty reason makes the line fall back to "the display could not
    // be opened".
    const DisplayProbe opensXcb { true, "xcb" };
    const DisplayProbe opensWayland { true, "wayland" };
    const DisplayProbe refused { false, "could not connect to display :99" };
    const DisplayProbe silent { false, "" };
    struct Expected {
        Kind kind;
        std::string line;
    };
    struct Case {
        const char* name;
        DisplayFacts facts;
        std::optional<DisplayProbe> probe; // nothing: the display must not be tried
        Expected expected;
    };
    // The facts are, in order, the X display, the Wayland display and the plugin asked for. Empty
    // text counts as unset. Offscreen needs no display, so it wins over ":0" without an attempt,
    // and "offscreen:fontengine=freetype" is cut at the colon for the line.
    const Case cases[] = {
        { "no display at all", {}, std::nullopt,
            { Kind::headless,
                "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu and the overlay are not shown" } },
        { "empty variables are no display", { "", "", std::nullopt }, std::nullopt,
            { Kind::headless,
                "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu and the overlay are not shown" } },
        { "an X display that opens", { ":99", std::nullopt, std::nullopt }, opensXcb,
            { Kind::desktop, "display: xcb — the menu and the overlay are shown" } },
        { "a Wayland display that opens", { std::nullopt, "wayland-0", std::nullopt }, opensWayland,
            { Kind::desktop, "display: wayland — the menu and the overlay are shown" } },
        { "offscreen without a display", { std::nullopt, std::nullopt, "offscreen" }, std::nullopt,
            { Kind::desktop, "display: offscreen — the menu and the overlay are drawn but not shown" } },
        { "offscreen with its options, over a display", { ":0", std::nullopt, "offscreen:fontengine=freetype" },
            std::nullopt, { Kind::desktop, "display: offscreen — the menu and the overlay are drawn but not shown" } },
        { "a plugin that fails to open the display", { ":99", std::nullopt, "xcb" }, refused,
            { Kind::headless, "no display: could not connect to display :99 — the menu and the overlay are not shown" } },
        { "a plugin that fails without a word", { std::nullopt, "wayland-0", std::nullopt }, silent,
            { Kind::headless,
                "no display: the display could not be opened — the menu and the overlay are not shown" } },
        { "the xcb plugin named without a display", { std::nullopt, std::nullopt, "xcb" }, std::nullopt,
            { Kind::headless,
                "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu and the overlay are not shown" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int tried = 0;
        auto choice = ApplicationChoice::choose(c.facts, [&] {
            ++tried;
            // Rows that expect no attempt still need a value to return here; the name "unexpected"
            // occurs in no expected line.
            return c.probe.value_or(DisplayProbe { true, "unexpected" });
        });
        EXPECT_EQ(choice.kind, c.expected.kind);
        EXPECT_EQ(choice.line, c.expected.line);
        // An attempt may be made once at most, and not at all where the facts already decide.
        EXPECT_EQ(tried, c.probe ? 1 : 0);
    }
}

// Without the overlay the line names what is there: the menu alone.
TEST(ApplicationChoiceTest, withoutTheOverlayTheLineNamesTheMenuAlone)
{
    const struct {
        const char* name;
        DisplayFacts facts;
        DisplayProbe probe;
        std::string line;
    } cases[] = {
        { "an X display", { ":99", std::nullopt, std::nullopt }, { true, "xcb" },
            "display: xcb — the menu is shown, the overlay is off" },
        { "offscreen", { std::nullopt, std::nullopt, "offscreen" }, {}, "display: offscreen — the menu is drawn but not shown" },
        { "no display", {}, {}, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu is not shown" },
        { "a display that does not open", { ":99", std::nullopt, std::nullopt }, { false, "could not connect to display :99" },
            "no display: could not connect to display :99 — the menu is not shown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The final false means no overlay; the first test leaves it out and gets lines that name
        // both.
        EXPECT_EQ(ApplicationChoice::choose(c.facts, [&] { return c.probe; }, false).line, c.line);
    }
}

} // namespace
} // namespace velmot
