#include "velmot/ui/menu/QtStatusBar.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

// Where the tray's menu goes: away from the edge the icon sits on, and always inside the part of
// the screen no panel takes.
TEST(QtStatusItemTest, theMenuOpensAwayFromThePanelInsideTheAvailableGeometry)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(300, 500);
    struct Case {
        const char* name;
        QRect icon;
        QRect available;
        QPoint at;
    };
    const Case cases[] = {
        { "a panel at the top: below the icon", QRect(1000, 0, 24, 24), QRect(0, 24, 1280, 776), QPoint(980, 24) },
        { "a panel at the bottom: above the icon", QRect(1000, 776, 24, 24), QRect(0, 0, 1280, 776),
            QPoint(980, 276) },
        { "an icon in the bottom-left corner", QRect(0, 776, 24, 24), QRect(0, 0, 1280, 776), QPoint(0, 276) },
        { "a panel on the left, icon low: above it, beside the panel", QRect(0, 700, 32, 32), QRect(32, 0, 1248, 800),
            QPoint(32, 200) },
        { "a menu taller than the space above: held at the top", QRect(600, 420, 24, 24), QRect(0, 0, 1280, 776),
            QPoint(600, 0) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPoint at = QtStatusItem::menuPosition(c.icon, menu, screen, c.available);
        EXPECT_EQ(at, c.at);
        QRect placed(at, menu);
        EXPECT_TRUE(c.available.contains(placed)) << placed.x() << "," << placed.y();
    }
}

} // namespace
} // namespace velmot
