// The clipboard-access row: its texts for each access state and clipboard setting, and the
// access state read again on activation and after asking.

#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/PasteAccess.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::AccessBehavior;
using platform::sim::SimEnvironment;

// Calls the static row() with plain values, so neither an environment nor a notification takes
// part. The whole Row is compared, so a change in a text or a flag fails the case.
TEST(PasteAccessTest, rowForEachAccessAndClipboardSetting)
{
    const std::string pastes = "Pastes instead of typing in Chrome, Slack, VS Code and Notion";
    const std::string paste = "Paste instead of typing in Chrome, Slack, VS Code and Notion";
    const std::string allow = "To allow it: System Settings \u203A Privacy & Security \u203A Paste from Other Apps, turn "
                              "on Velmot, then restart Velmot.";
    // Expected in the never-asked case alone, where notListed is true as well. It starts with its
    // own space because it is joined straight onto the sentence before it.
    const std::string listed = " Velmot is listed there once macOS has asked you about it.";
    const std::string orCopy = "Or turn on \u201C" "Also copy each transcript to the clipboard\u201D above: Velmot then "
                               "pastes there and leaves the transcript on the clipboard.";
    const std::string types = "Velmot types there now, and those apps can drop letters typed this fast. Pasting is more "
                              "reliable, but then Velmot has to put back what you had copied, and macOS lets it read the "
                              "clipboard only if you allow it.";
    struct Case {
        std::string name;
        AccessBehavior behavior;
        bool clipboard;
        PasteAccess::Row expected;
    };
    // One expected row serves both cases with the clipboard setting on: never asked and denied
    // read the same there, with pastes true and no hint on how to allow access.
    const PasteAccess::Row anyway { pastes,
        "Each transcript is on the clipboard anyway, so in those apps Velmot pastes it, which they take more reliably "
        "than fast typing.",
        std::nullopt, true, false };
    // The last case casts 7 to the enum and expects the same row as ask, so an unknown value must
    // not turn pasting on.
    const Case cases[] = {
        { "clipboard on, never asked", AccessBehavior::defaultBehavior, true, anyway },
        { "clipboard on, denied", AccessBehavior::alwaysDeny, true, anyway },
        { "always allowed", AccessBehavior::alwaysAllow, false,
            { pastes,
                "Velmot may read the clipboard without asking, so in those apps it pastes each take (more reliable "
                "than fast typing) and then puts back what you had copied.",
                std::nullopt, true, false } },
        { "never asked", AccessBehavior::defaultBehavior, false, { paste, types, allow + listed + " " + orCopy, false, true } },
        { "ask", AccessBehavior::ask, false, { paste, types, allow + " " + orCopy, false, false } },
        { "always deny", AccessBehavior::alwaysDeny, false, { paste, types, allow + " " + orCopy, false, false } },
        { "a value yet unknown reads as ask", static_cast<AccessBehavior>(7), false,
            { paste, types, allow + " " + orCopy, false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasteAccess::row(c.behavior, c.clipboard), c.expected);
    }
}

TEST(PasteAccessTest, theRowFollowsTheAccessAndTheToggle)
{
    SimEnvironment env;
    ui::PasteAccessRowModel row(env.platform(), false);
    int changes = 0;
    auto watch = row.onChange([&] { ++changes; });
    // Before any question or notification the row already shows the never-asked state.
    EXPECT_TRUE(row.row().notListed);

    // The person answers the system's question while Velmot reads the clipboard once.
    env.pasteboards().generalBoard().setBehavior(AccessBehavior::ask);
    // The new access value is set on the board first, so that the reading askNow() makes can find
    // it.
    row.askNow();
    EXPECT_FALSE(row.row().notListed);
    EXPECT_FALSE(row.row().pastes);

    // Allowed in System Settings: seen on coming back.
    env.pasteboards().generalBoard().setBehavior(AccessBehavior::alwaysAllow);
    // A change on the board alone is not noticed: the model keeps the value it last read until the
    // app becomes active.
    EXPECT_FALSE(row.row().pastes);
    env.platform().appCenter.post({ std::string(platform::names::applicationDidBecomeActive), nullptr, {} });
    EXPECT_TRUE(row.row().pastes);

    // The toggle switches the row at once, without reading again.
    env.pasteboards().generalBoard().setBehavior(AccessBehavior::alwaysDeny);
    row.setClipboard(true);
    // The board says alwaysDeny by now, so a fresh reading would show here; alwaysAllow is the
    // value kept from the activation.
    EXPECT_EQ(row.behavior(), AccessBehavior::alwaysAllow);
    // One change each for askNow(), the activation and the toggle.
    EXPECT_EQ(changes, 3);

    row.openSettings();
    EXPECT_EQ(env.workspace().opened().back(), PasteAccess::settingsURL);
}

} // namespace
} // namespace velmot
