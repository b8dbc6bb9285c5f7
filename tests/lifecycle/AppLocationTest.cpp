/*
 * Judges whether the app runs from a place it will not stay in: a bundle on a read-only volume or
 * under a translocation folder counts as temporary, a bare executable does not. The static check
 * works on a path and a file system handed to it, while an object asks the running bundle once and
 * keeps that answer. The wording and button order of the alert are pinned exactly.
 */
#include "velmot/lifecycle/AppLocation.hpp"

#include "velmot/platform/sim/SimBundle.hpp"
#include "velmot/platform/sim/SimFileSystem.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

TEST(AppLocationTest, temporaryPlaces)
{
    struct Case {
        std::string_view name;
        fs::path bundle;
        bool readOnly;
        bool temporary;
    };
    // In the last row the word AppTranslocation is just the tail of a longer folder name, so a
    // search for the bare word would wrongly match it.
    const Case cases[] = {
        { "mounted disk image", "/Volumes/Velmot/velmot.app", true, true },
        { "translocated copy",
            "/private/var/folders/x1/T/AppTranslocation/0C7E1A6B-3F2D-4E5B-9A8C-1D2E3F4A5B6C/d/velmot.app", false, true },
        { "Applications", "/Applications/velmot.app", false, false },
        { "bare executable on a read-only volume", "/Volumes/Velmot/bin", true, false },
        { "bare executable under a translocation path", "/private/var/AppTranslocation/x/bin", false, false },
        { "a name that only looks translocated", "/Users/a/MyAppTranslocation/velmot.app", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::SimFileSystem files;
        files.setReadOnly("/", false);
        // The flag applies to this volume alone. The translocated copy has it off, so its path has
        // to be enough.
        files.setReadOnly("/Volumes/Velmot", c.readOnly);
        EXPECT_EQ(AppLocation::isTemporary(c.bundle, files), c.temporary);
    }
}

TEST(AppLocationTest, decidedOnceAndKept)
{
    platform::sim::SimBundle bundle;
    bundle.setExecutable(fs::path("/Volumes/Velmot/velmot.app/Contents/MacOS/velmot"));
    platform::sim::SimFileSystem files;
    files.setReadOnly("/Volumes/Velmot");
    AppLocation location(bundle, files);
    EXPECT_TRUE(location.isTemporary());
    // Ejected and moved while running: the answer of the first look stands.
    files.setReadOnly("/Volumes/Velmot", false);
    bundle.setExecutable(fs::path("/Applications/velmot.app/Contents/MacOS/velmot"));
    EXPECT_TRUE(location.isTemporary());
}

TEST(AppLocationTest, theMoveAlertSaysWhatToDo)
{
    auto alert = AppLocation::alert();
    EXPECT_EQ(alert.message, "Move Velmot to Applications first");
    EXPECT_EQ(alert.informative,
        "Velmot is running from its disk image, so it cannot update itself or open when you log in.\n\n"
        "1. Quit Velmot.\n"
        "2. In the disk image's window, drag Velmot onto the Applications folder.\n"
        "3. Eject the disk image, then open Velmot from Applications.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string> { "Quit Velmot", "Keep Running" }));
    // The constant is an index into the buttons, so reordering them means changing it too.
    EXPECT_EQ(alert.buttons[AppLocation::kKeepRunning], "Keep Running");
}

} // namespace
} // namespace velmot
