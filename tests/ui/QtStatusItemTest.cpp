#include "ui/QtTestApp.hpp"
#include "ui/Settle.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/menu/QtStatusBar.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <vector>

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

// The icon's box on a panel at the screen's foot or head.
QRect iconOnPanel(bool bottom)
{
    QRect bounds = QGuiApplication::primaryScreen()->geometry();
    return QRect(bounds.right() - 40, bottom ? bounds.bottom() - 23 : bounds.top(), 24, 24);
}

// An open menu shows every row and stands right off its icon: above one at the screen's foot,
// under one at its head.
void expectByItsIcon(const QMenu& shown, const QRect& icon, bool bottom)
{
    QRect placed = shown.geometry();
    EXPECT_EQ(placed.height(), shown.sizeHint().height()) << "every row shown";
    if (bottom)
        EXPECT_EQ(placed.bottom(), icon.top() - 1) << "grown upwards, off the icon";
    else
        EXPECT_EQ(placed.top(), icon.bottom() + 1);
    EXPECT_FALSE(placed.intersects(icon));
}

// A menu whose rows change as it opens (a remembered transcript, a problem after a take) opens
// above an icon at the screen's foot from the size it has then: its last row ends right above
// the icon, each time, and the pointer on the icon is on no row.
TEST(QtStatusItemTest, aMenuWhoseRowsChangeAsItOpensIsPlacedFromItsShownSizeEveryTime)
{
    test::qtApp();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    QRect icon = iconOnPanel(true);

    auto menu = std::make_shared<platform::Menu>();
    for (const char* title : { "Start Dictation", "Settings\u2026", "Quit Velmot" })
        menu->add(std::make_shared<platform::MenuItem>(title));
    int openings = 0;
    menu->setDelegate({ .willOpen =
                            [&openings](platform::Menu& opened) {
                                // Each opening brings rows of two lines the menu did not have.
                                ++openings;
                                for (int row = 0; row < 3; ++row) {
                                    auto problem = std::make_shared<platform::MenuItem>("Problem " + std::to_string(openings));
                                    problem->setSubtitle("What to do about it");
                                    problem->setAction([] { });
                                    opened.insert(problem, 0);
                                }
                            },
        .didClose = {} });
    QtStatusItem item(22);
    item.setMenu(menu);
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        item.popUpBy(icon);
        auto& shown = item.presenter()->qmenu();
        ASSERT_TRUE(shown.isVisible());
        EXPECT_TRUE(menu->isOpen());
        QRect placed = shown.geometry();
        EXPECT_EQ(placed.bottom(), icon.top() - 1) << "the menu ends right above the icon, " << placed.height() << " high";
        EXPECT_FALSE(placed.contains(icon.center())) << "the pointer on the icon is on no row";
        shown.hide();
        EXPECT_FALSE(menu->isOpen());
    }
}

// The agent's menu bar item on the simulated machine: its controller's menu with its views.
struct MenuBarItem {
    MenuBarItem()
    {
        item.setMenu(std::shared_ptr<platform::Menu>(std::shared_ptr<void>(), &controller.menu()));
        item.setViews(menuBarViews(controller, measure), &environment);
    }

    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.platform().workspace };
    platform::QtTextMeasure measure;
    MenuBarController controller { MenuBarController::Settings { Hotkey::fn(), std::nullopt, 30, false, "parakeet-tdt-0.6b" },
        env.platform(), nullptr, 22 };
    QtStatusItem item { 22 };
};

// A take ending while the menu is open changes its state line, glyph and rows and brings the
// last transcript's row: the menu stays open, and grown, it still ends right above an icon at the
// screen's foot and still starts right under one at its head.
TEST(QtStatusItemTest, anOpenMenuStaysOpenWhileATakeEndsAndGrowsAwayFromItsIcon)
{
    test::qtApp();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    for (bool bottom : { true, false }) {
        SCOPED_TRACE(bottom ? "a panel at the bottom" : "a panel at the top");
        QRect icon = iconOnPanel(bottom);
        MenuBarItem bar;
        auto& env = bar.env;
        auto& controller = bar.controller;
        auto& item = bar.item;

        controller.setTakeState({ true, false, false });
        item.popUpBy(icon);
        auto& shown = item.presenter()->qmenu();
        ASSERT_TRUE(shown.isVisible());
        test::settle(env);
        int height = shown.height();

        controller.setTakeState({ false, true, false });
        test::settle(env);
        controller.refreshLastTake("Hello world");
        controller.setTakeState({});
        for (int second = 0; second < 3; ++second) {
            env.advance(platform::Seconds(1));
            test::settle(env);
        }
        EXPECT_TRUE(shown.isVisible()) << "the menu closed itself";
        EXPECT_TRUE(controller.menu().isOpen());
        EXPECT_GT(shown.height(), height) << "the last transcript's row";
        expectByItsIcon(shown, icon, bottom);
        shown.hide();
        test::settle(env);
    }
}

// A take ending in an error adds a problem row while the menu is open, and the row goes again
// once the problem is over: the menu stays open with the rows it had (the same rows, changed in
// place), and grown or shrunk it stands by its icon at the screen's foot or head.
TEST(QtStatusItemTest, anOpenMenuKeepsItsRowsAsAProblemRowComesAndGoes)
{
    test::qtApp();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    for (bool bottom : { true, false }) {
        SCOPED_TRACE(bottom ? "a panel at the bottom" : "a panel at the top");
        QRect icon = iconOnPanel(bottom);
        MenuBarItem bar;
        auto& env = bar.env;
        auto& controller = bar.controller;
        auto& item = bar.item;
        item.popUpBy(icon);
        auto& shown = item.presenter()->qmenu();
        ASSERT_TRUE(shown.isVisible());
        test::settle(env);
        std::vector<QPointer<QAction>> rows;
        for (auto* action : shown.actions())
            rows.emplace_back(action);
        auto kept = [&] {
            auto now = shown.actions();
            return std::all_of(rows.begin(), rows.end(), [&](const QPointer<QAction>& row) { return row && now.contains(row.data()); });
        };

        Health::Problem silence;
        silence.id = "take.silence";
        silence.text = "Velmot heard only silence";
        controller.setHealthProblems({ silence });
        test::settle(env);
        EXPECT_TRUE(shown.isVisible()) << "the menu closed itself";
        EXPECT_TRUE(kept()) << "rows made again";
        EXPECT_GT(shown.actions().size(), qsizetype(rows.size())) << "the problem row";
        expectByItsIcon(shown, icon, bottom);

        controller.setHealthProblems({});
        test::settle(env);
        EXPECT_TRUE(shown.isVisible()) << "the menu closed itself";
        EXPECT_TRUE(kept()) << "rows made again";
        EXPECT_EQ(shown.actions().size(), qsizetype(rows.size()));
        expectByItsIcon(shown, icon, bottom);
        shown.hide();
        test::settle(env);
    }
}

// The window system may report an open menu's place late, after the menu was placed again for
// new rows: the menu then stands where it stood before, or keeps that top as it takes its new
// height. Either way it goes back by its icon, at the screen's foot or head.
TEST(QtStatusItemTest, anOpenMenuMovedOrResizedOffItsIconGoesBackByIt)
{
    test::qtApp();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    for (bool bottom : { true, false }) {
        SCOPED_TRACE(bottom ? "a panel at the bottom" : "a panel at the top");
        QRect icon = iconOnPanel(bottom);
        MenuBarItem bar;
        auto& env = bar.env;
        bar.item.popUpBy(icon);
        auto& shown = bar.item.presenter()->qmenu();
        ASSERT_TRUE(shown.isVisible());
        test::settle(env);
        QSize size = shown.size();

        shown.move(shown.x(), shown.y() - 14);
        test::settle(env);
        expectByItsIcon(shown, icon, bottom);

        shown.resize(size.width(), size.height() - 14);
        test::settle(env);
        QRect placed = shown.geometry();
        if (bottom)
            EXPECT_EQ(placed.bottom(), icon.top() - 1) << "the menu at " << placed.y() << ", " << placed.height() << " high";
        else
            EXPECT_EQ(placed.top(), icon.bottom() + 1) << "the menu at " << placed.y() << ", " << placed.height() << " high";
        shown.hide();
        test::settle(env);
    }
}

// The menu is drawn in the system's appearance, as it is when the menu opens.
TEST(QtStatusItemTest, theMenuTakesTheSystemsAppearanceEachTimeItOpens)
{
    test::qtApp();
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.platform().workspace };
    auto menu = std::make_shared<platform::Menu>();
    menu->add(std::make_shared<platform::MenuItem>("Quit Velmot"));
    QtStatusItem item(22);
    item.setMenu(menu);
    item.setViews({}, &environment);
    QRect icon(100, 0, 24, 24);
    for (bool dark : { true, false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        env.workspace().setDarkAppearance(dark);
        item.popUpBy(icon);
        auto& shown = item.presenter()->qmenu();
        auto appearance = dark ? Studio::Appearance::darkAqua : Studio::Appearance::aqua;
        EXPECT_EQ(shown.palette().color(QPalette::Window), Studio::qcolor(Studio::surface.resolve(appearance)));
        EXPECT_EQ(shown.palette().color(QPalette::WindowText), Studio::qcolor(Studio::textPrimary.resolve(appearance)));
        shown.hide();
    }
}

} // namespace
} // namespace velmot
