// The pill by the caret as the screen shows it while the key is held, and the tray icon that opens the menu.

#include "app/desktop/DesktopFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace desktop;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::Velmot;
using ::testing::HasSubstr;

TEST_F(DesktopProcessTest, aPersonSeesThePillWhileHoldingTheKeyAndTheTrayIconOpensTheMenu)
{
    Desktop desktop(home_.path());
    auto shots = shotsFolder();

    // While the key is held: the pill under the caret line, listening. A machine too busy to take
    // a screenshot while the person holds the key sees the take end first: the person comes again
    // and holds it twice as long.
    QImage shot;
    auto capsule = expectedCapsule(56);
    std::optional<Velmot> started;
    bool seen = false;
    for (int hold = 8; hold <= 32 && !seen; hold *= 2) {
        if (started) {
            ::kill(started->pid(), SIGTERM);
            EXPECT_EQ(started->wait(), 0) << started->err();
            started.reset();
        }
        fs::remove(simdir_ / "focused-text.txt");
        holdTheKeyAndSpeak(hold);
        // The tray as an XEmbed host sees it: no session bus that could offer another kind.
        started.emplace(home_.path(), "agent", std::vector<std::string> { "run", "--skip-doctor" }, desktop.agentEnvironment());
        eventually(
            [&] {
                seen = showsListeningPill(shot = desktop.screenshot(home_.path()), capsule);
                return seen || typed() == "Hello world";
            },
            120s);
    }
    Velmot& agent = *started;
    shot.save(QString::fromStdString((shots / "pill-listening.png").string()), "PNG");
    EXPECT_TRUE(seen) << "no listening pill at " << capsule.x() << "," << capsule.y() << " in " << (shots / "pill-listening.png")
                      << "\n" << agent.err();

    // After the release the editor holds the cleaned sentence, and the pill is gone.
    EXPECT_TRUE(eventually([&] { return typed() == "Hello world"; }, 120s)) << typed() << "\n" << agent.err();
    EXPECT_TRUE(eventually(
        [&] {
            shot = desktop.screenshot(home_.path());
            for (int x = capsule.left(); x < capsule.left() + 100; ++x)
                if (shot.isNull() || !isBackground(shot.pixel(x, capsule.top() + 28)))
                    return false;
            return true;
        },
        60s))
        << "the pill stays after the take";

    // The tray icon is drawn in the tray host's panel.
    QRect panel;
    ASSERT_TRUE(eventually(
        [&] {
            panel = desktop.trayPanel();
            if (panel.width() < 16)
                return false;
            shot = desktop.screenshot(home_.path());
            int ink = 0;
            for (int y = panel.top(); y <= panel.bottom(); ++y)
                for (int x = panel.left(); x <= panel.right(); ++x)
                    ink += qGray(shot.pixel(x, y)) < 100;
            return ink >= 10;
        },
        60s))
        << "no icon in the tray host's panel\n" << agent.err();
    shot.save(QString::fromStdString((shots / "tray.png").string()), "PNG");
    shot.copy(panel).scaled(panel.size() * 4).save(QString::fromStdString((shots / "tray-icon-x4.png").string()), "PNG");
    QImage before = shot;

    // A click on it opens the menu under it: the header (at least 344 points wide) and its rows.
    desktop.run("xdotool mousemove " + std::to_string(panel.center().x()) + " " + std::to_string(panel.center().y()) + " click 1");
    QRect menu;
    bool opened = eventually(
        [&] {
            shot = desktop.screenshot(home_.path());
            if (shot.isNull())
                return false;
            menu = QRect();
            for (int y = panel.bottom() + 1; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (shot.pixel(x, y) != before.pixel(x, y))
                        menu |= QRect(x, y, 1, 1);
            return menu.width() >= 344 && menu.height() >= 300;
        },
        60s);
    shot.save(QString::fromStdString((shots / "menu.png").string()), "PNG");
    EXPECT_TRUE(opened) << "menu seen: " << menu.width() << "x" << menu.height() << "\n" << agent.err();
    EXPECT_LE(menu.top(), panel.bottom() + 8) << "the menu opens under the icon";
    // The header leads it with the app's dark tile on the menu's light ground.
    int tile = 0;
    for (int y = menu.top(); y < menu.top() + 48; ++y)
        for (int x = menu.left(); x < menu.left() + 56; ++x)
            tile += qGray(shot.pixel(x, y)) < 80;
    EXPECT_GE(tile, 32 * 32 / 2) << "no app tile at the head of the menu";
    desktop.run("xdotool key Escape");

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("display: xcb — the menu and the overlay are shown\n"));
}

// Where no compositing manager runs, the pill over a light window is its capsule alone: the
// panel's room around it, its shadow's and the corners beyond the rounded ends, shows the window
// beneath, never black.
TEST_F(DesktopProcessTest, withoutACompositorThePillOverALightWindowShowsNothingBlackAroundItsCapsule)
{
    Desktop desktop(home_.path(), "top", Desktop::Root::white);
    holdTheKeyAndSpeak();
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());

    // The capsule's dark grey (black is not its): along the row through its middle from its left
    // end to its right end, and down the column 40 points in from its top to its bottom.
    auto onCapsule = [](QRgb pixel) { return qGray(pixel) >= 12 && qGray(pixel) < 100; };
    auto expected = expectedCapsule(56);
    int middle = expected.top() + 28;
    QImage shot;
    QRect capsule;
    bool seen = eventually(
        [&] {
            shot = desktop.frameBuffer();
            if (shot.isNull())
                return false;
            int left = -1, right = -1, top = -1, bottom = -1;
            for (int x = std::max(0, expected.left() - 40); x < std::min(kScreenWidth, expected.left() + 600); ++x)
                if (onCapsule(shot.pixel(x, middle))) {
                    left = left < 0 ? x : left;
                    right = x;
                }
            for (int y = std::max(0, expected.top() - 40); y < std::min(kScreenHeight, expected.bottom() + 40); ++y)
                if (onCapsule(shot.pixel(expected.left() + 40, y))) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            capsule = QRect(QPoint(left, top), QPoint(right, bottom));
            return left >= 0 && top >= 0 && std::abs(left - expected.left()) <= 2 && std::abs(top - expected.top()) <= 2
                && capsule.width() >= 100;
        },
        60s);
    auto file = shotsFolder() / "pill-no-compositor.png";
    shot.save(QString::fromStdString(file.string()), "PNG");
    ASSERT_TRUE(seen) << "no pill at " << expected.x() << "," << expected.y() << " in " << file << "\n" << agent.err();

    // Every pixel around the capsule more than two pixels outside its outline, a rounded rectangle.
    auto outside = [&](int x, int y) {
        double radius = ui::OverlayPill::kRadius;
        double cx = std::clamp(x + 0.5, capsule.left() + radius, capsule.right() + 1 - radius);
        double cy = std::clamp(y + 0.5, capsule.top() + radius, capsule.bottom() + 1 - radius);
        return std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius + 2;
    };
    int dark = 0;
    QPoint first;
    QRect around = capsule.adjusted(-20, -20, 20, 20) & shot.rect();
    auto countDark = [&] {
        dark = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                if (outside(x, y) && qGray(shot.pixel(x, y)) < 128 && dark++ == 0)
                    first = QPoint(x, y);
        return dark;
    };
    // On a loaded machine the capsule can show before the pill's last resize has reached the
    // screen: the pictures that follow are looked at too, and a black edge that stays fails.
    if (countDark() > 0)
        eventually(
            [&] {
                QImage next = desktop.frameBuffer();
                if (next.isNull())
                    return false;
                shot = next;
                return countDark() == 0;
            },
            60s);
    shot.save(QString::fromStdString(file.string()), "PNG");
    EXPECT_EQ(dark, 0) << "dark pixels around the capsule " << capsule.x() << "," << capsule.y() << " " << capsule.width() << "x"
                       << capsule.height() << ", the first at " << first.x() << "," << first.y() << " in " << file;

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

} // namespace
} // namespace velmot
