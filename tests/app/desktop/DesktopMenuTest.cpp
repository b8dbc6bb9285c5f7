// The tray menu on a panel at the bottom: where it opens, and that it stays open through a take.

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
using ::testing::MatchesRegex;

// A click on the icon of a panel at the bottom opens the menu right above it, the panel and the
// icon left in view: the menu's box over the screen above the panel, and what changed in the
// panel (a panel redrawing its edge row changes one row; a menu over it, its whole height). The
// screenshot goes to <build>/desktop/<name>.png.
void expectMenuAboveTheBottomPanel(const Desktop& desktop, const fs::path& folder, QRect panel, const std::string& name, Velmot& agent)
{
    QImage before = desktop.screenshot(folder);
    QImage shot;
    QRect menu, covered;
    bool opened = false;
    // A click the loaded machine's tray host drops leaves the screen as it was: click again then.
    for (int click = 0; click < 4 && !opened && menu.isNull(); ++click) {
        desktop.run("xdotool mousemove " + std::to_string(panel.center().x()) + " " + std::to_string(panel.center().y()) + " click 1");
        opened = eventually(
            [&] {
                shot = desktop.screenshot(folder);
                if (shot.isNull())
                    return false;
                menu = covered = QRect();
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x)
                        if (shot.pixel(x, y) != before.pixel(x, y))
                            (y < panel.top() ? menu : covered) |= QRect(x, y, 1, 1);
                return menu.width() >= 344 && menu.height() >= 300;
            },
            20s);
    }
    shot.save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
    EXPECT_TRUE(opened) << "menu seen: " << menu.width() << "x" << menu.height() << "\n" << agent.err();
    EXPECT_LE(covered.height(), 1) << "the menu covers the panel from " << covered.y() << " to " << covered.bottom();
    EXPECT_GE(menu.bottom(), panel.top() - 8) << "the menu opens right above the icon";
    desktop.run("xdotool key Escape");
}

TEST_F(DesktopProcessTest, withThePanelAtTheBottomTheMenuOpensAboveTheIconAndLeavesThePanelInView)
{
    Desktop desktop(home_.path(), "bottom");
    {
        Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
        QRect panel = panelWithIcon(desktop, home_.path());
        ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
        ASSERT_GT(panel.top(), kScreenHeight / 2) << "the panel stands at the bottom";
        // The menu is the started agent's, once its start has settled: the model is ready.
        ASSERT_TRUE(eventually([&] { return agent.err().find(" ready\n") != std::string::npos; }, 60s)) << agent.err();
        expectMenuAboveTheBottomPanel(desktop, home_.path(), panel, "menu-above-bottom-panel", agent);
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }

    // After a take the menu gains the last take's row as it opens: it still opens right above
    // the icon, the first time too.
    holdTheKeyAndSpeak();
    Velmot agent(home_.path(), "agent-take", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    QRect panel = panelWithIcon(desktop, home_.path());
    ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
    ASSERT_TRUE(eventually([&] { return typed() == "Hello world"; }, 120s)) << typed() << "\n" << agent.err();
    // The pill is gone: two screenshots a moment apart show the same screen.
    QImage still;
    ASSERT_TRUE(eventually([&] { return settledWithoutThePill(desktop, home_.path(), still); }, 60s))
        << "the pill stays after the take";
    expectMenuAboveTheBottomPanel(desktop, home_.path(), panel, "menu-after-take-bottom-panel", agent);

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// The agent's open menu: its only window of a menu's size (the pill's panel is 600 × 132); an
// empty rectangle while there is none.
QRect openMenuOf(const Desktop& desktop, const Velmot& agent)
{
    auto found = windowsOf(desktop, agent.pid(), QSize(344, 200));
    return found.size() == 1 ? found.front() : QRect();
}

// Clicks the icon in `panel` until the agent's menu opens; an empty rectangle if it never does.
QRect openTheMenu(const Desktop& desktop, const Velmot& agent, QRect panel)
{
    return desktop::openTheMenu(desktop, panel, [&] { return openMenuOf(desktop, agent); });
}

// The menu opened from the icon while the key is held stays open as the take ends and its state
// line, rows and glyph change, and wherever its rows take it, it stands above a bottom panel's
// icon. The screenshot is <build>/desktop/menu-open-after-take-bottom-panel.png.
TEST_F(DesktopProcessTest, theMenuOpenedDuringATakeStaysOpenAfterTheTextLands)
{
    Desktop desktop(home_.path(), "bottom");
    holdTheKeyAndSpeak();
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    QRect panel = panelWithIcon(desktop, home_.path());
    ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
    ASSERT_TRUE(eventually([&] { return showsListeningPill(desktop.screenshot(home_.path()), expectedCapsule(56)); }, 60s))
        << "the key is not held\n" << agent.err();

    auto menu = [&] { return openMenuOf(desktop, agent); };
    QRect open = openTheMenu(desktop, agent, panel);
    ASSERT_FALSE(open.isNull()) << "the menu did not open\n" << agent.err();
    // Wherever the menu stands while the take ends, it leaves the panel and its icon in view.
    std::vector<QRect> seen;
    auto watch = [&] {
        QRect now = menu();
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        return now;
    };
    ASSERT_TRUE(eventually([&] { return watch(), typed() == "Hello world"; }, 120s)) << typed() << "\n" << agent.err();
    // The take is over once its pill is gone and the screen has settled.
    QImage shot;
    ASSERT_TRUE(eventually([&] { return watch(), settledWithoutThePill(desktop, home_.path(), shot); }, 60s))
        << "the pill stays after the take";
    shot.save(QString::fromStdString((shotsFolder() / "menu-open-after-take-bottom-panel.png").string()), "PNG");
    QRect last = watch();
    EXPECT_FALSE(last.isNull()) << "the menu closed itself after the take; it stood at " << open.x() << "," << open.y() << "\n"
                                << agent.err();
    // (A panel drawing its edge row over the screen may share one row with the menu.)
    for (const QRect& at : seen) {
        if (!at.isNull()) {
            EXPECT_LE(at.bottom(), panel.top())
                << "the menu at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " covers the panel";
        }
    }
    // What the screen shows there is the menu: its light ground, not the bare black screen.
    if (!last.isNull()) {
        int light = 0;
        for (int y = last.top() + 60; y < last.bottom(); y += 4)
            light += qGray(shot.pixel(last.center().x(), y)) > 200;
        EXPECT_GE(light, (last.height() - 60) / 4 / 2) << "no menu drawn at " << last.x() << "," << last.y();
    }
    desktop.run("xdotool key Escape");

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// The open menu once it stands still: the same rectangle in two reads in a row, on a screen that
// settled without the pill (kept in `shot`). An empty rectangle once the menu is gone.
QRect settledMenu(const Desktop& desktop, const fs::path& folder, const Velmot& agent, QImage& shot)
{
    QRect seen = openMenuOf(desktop, agent);
    QRect now;
    bool still = eventually(
        [&] {
            now = openMenuOf(desktop, agent);
            bool same = now == seen;
            seen = now;
            return settledWithoutThePill(desktop, folder, shot) && same;
        },
        kPatience);
    return still ? now : QRect();
}

// A second take in a row that hears only silence ends in an error that adds a problem row to the
// menu opened during the first: the menu stays open through that, by its icon, on a panel at the
// bottom and at the top. The screenshots are <build>/desktop/menu-open-after-problem-<edge>-panel.png.
TEST_F(DesktopProcessTest, theMenuOpenedDuringATakeStaysOpenWhenTheTakeEndsInAProblem)
{
    for (std::string edge : { "bottom", "top" }) {
        SCOPED_TRACE(edge);
        Desktop desktop(home_.path(), edge);
        // The menu must open while the first take still listens. A machine too busy for that
        // within the person's hold (the first take's problem was there before the menu opened)
        // sees the person again, holding the key twice as long.
        bool tried = false;
        for (int hold = 8; hold <= 32 && !tried; hold *= 2) {
            SCOPED_TRACE("the key held " + std::to_string(hold) + " s");
            testing::writeFile(simdir_ / "scenario.json",
                R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": []},
                    "person": [{"at": 0.5, "press": "fn"}, {"at": )"
                    + std::to_string(hold) + R"(, "release": "fn"}, {"at": )" + std::to_string(hold + 1)
                    + R"(, "press": "fn"}, {"at": )" + std::to_string(hold + 3) + R"(, "release": "fn"}]})");
            Velmot agent(home_.path(), "agent-" + edge, { "run", "--skip-doctor" }, desktop.agentEnvironment());
            auto problem = [&] { return agent.err().find("problem: Velmot heard only silence") != std::string::npos; };
            QRect panel = panelWithIcon(desktop, home_.path());
            ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
            ASSERT_TRUE(eventually([&] { return agent.err().find("\u25CF recording") != std::string::npos; }, kPatience))
                << agent.err();
            QRect open = openTheMenu(desktop, agent, panel);
            ASSERT_FALSE(open.isNull()) << "the menu did not open\n" << agent.err();
            if (problem()) {
                ::kill(agent.pid(), SIGTERM);
                EXPECT_EQ(agent.wait(), 0) << agent.err();
                continue;
            }
            tried = true;
            ASSERT_TRUE(eventually(problem, 120s)) << agent.err();
            // The take is over once its pill is gone, and the menu stands still on a settled screen.
            QImage shot;
            QRect last = settledMenu(desktop, home_.path(), agent, shot);
            shot.save(QString::fromStdString((shotsFolder() / ("menu-open-after-problem-" + edge + "-panel.png")).string()), "PNG");
            EXPECT_FALSE(last.isNull()) << "the menu closed itself after the take, or never stood still; it stood at "
                                        << open.x() << "," << open.y() << "\n"
                                        << agent.err();
            EXPECT_GT(last.height(), open.height()) << "the problem row";
            // Where it settles: by the icon, the panel in view.
            if (edge == "bottom") {
                EXPECT_LE(last.bottom(), panel.top()) << "the menu at " << last.y() << " " << last.height();
                EXPECT_GE(last.bottom(), panel.top() - 8) << "the menu at " << last.y() << " " << last.height();
            } else {
                EXPECT_GE(last.top(), panel.bottom()) << "the menu at " << last.y() << " " << last.height();
                EXPECT_LE(last.top(), panel.bottom() + 8) << "the menu at " << last.y() << " " << last.height();
            }
            desktop.run("xdotool key Escape");
            ::kill(agent.pid(), SIGTERM);
            EXPECT_EQ(agent.wait(), 0) << agent.err();
        }
        EXPECT_TRUE(tried) << "the menu never opened while the first take listened";
    }
}

// A tray host that ends as it starts fails its step at once, saying how it ended and what it
// wrote, and the desktop is started again from the server up, each time: a start that cannot come
// up costs no wait for a panel that will never show.
TEST_F(DesktopProcessTest, aTrayHostThatEndsFailsItsStepAtOnceAndSaysHow)
{
    auto tools = home_.path() / "tools";
    fs::create_directories(tools);
    testing::writeFile(tools / "trayer", "#!/bin/sh\necho 'trayer: cannot open display' >&2\nexit 3\n");
    fs::permissions(tools / "trayer", fs::perms::owner_all);
    // The desktop starts its tools by the name on this process's PATH.
    struct FirstOnPath {
        std::string was = std::getenv("PATH");
        explicit FirstOnPath(const fs::path& folder) { ::setenv("PATH", (folder.string() + ":" + was).c_str(), 1); }
        ~FirstOnPath() { ::setenv("PATH", was.c_str(), 1); }
    } standIn(tools);

    std::string said;
    try {
        Desktop desktop(home_.path());
    } catch (const std::runtime_error& error) {
        said = error.what();
    }
    std::istringstream lines(said);
    std::vector<std::string> starts;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("start "))
            starts.push_back(line);
    ASSERT_EQ(starts.size(), 3u) << said;
    for (const auto& start : starts)
        EXPECT_THAT(start, MatchesRegex(".*: trayer on :[0-9]+ did not start: trayer ended with status 3; trayer: cannot open display"));
}

} // namespace
} // namespace velmot
