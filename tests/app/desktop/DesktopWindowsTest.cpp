// The welcome and settings windows as a person sees them, with and without a window manager, and the dialog shown over them.

#include "app/desktop/DesktopFixture.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace velmot {
namespace {

using namespace desktop;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::Velmot;
using ::testing::Each;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::Le;

// Waits for the window titled `title` and keeps its picture as <build>/desktop/<name>.png once it
// is drawn on the appearance's surface and has settled: two pictures in a row are the same.
bool captureWindow(const Desktop& desktop, const fs::path& folder, const std::string& title, bool dark, const std::string& name)
{
    QImage image;
    bool drawn = eventually(
        [&] {
            QImage shot = desktop.window(title, folder);
            bool same = !shot.isNull() && shot == image;
            image = shot;
            return same && image.width() > 100 && (image.pixel(4, image.height() - 4) & 0xFFFFFF) == surfaceOf(dark);
        },
        60s);
    image.save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
    return drawn;
}

// The welcome window at a first launch and the settings window on each of its tabs, in the light
// and the dark appearance, as a person sees them: screenshots in <build>/desktop/.
TEST_F(DesktopProcessTest, theWelcomeWindowAtFirstLaunchAndTheSettingsWindowOnEachTabLightAndDark)
{
    Desktop desktop(home_.path());
    auto environment = desktop.agentEnvironment();
    auto capture = [&](const std::string& title, bool dark, const std::string& name) {
        return captureWindow(desktop, home_.path(), title, dark, name);
    };

    // The welcome window follows the system's appearance, which the scenario sets.
    for (bool dark : { false, true }) {
        std::string name = dark ? "welcome-dark" : "welcome-light";
        SCOPED_TRACE(name);
        firstLaunchIn(dark);
        Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, environment);
        EXPECT_TRUE(capture("Welcome to Velmot", dark, name)) << agent.err();
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }

    testing::writeFile(simdir_ / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}]})");
    for (bool dark : { false, true }) {
        for (auto pane : { "General", "Dictation", "Vocabulary", "Model", "About" }) {
            std::string name = std::string("settings-") + pane + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            testing::writeFile(Config::path(), std::string(R"({"onboarded": true, "appearance": ")") + (dark ? "dark" : "light") + "\"}");
            platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string(pane)));
            fs::remove(simdir_ / "windows.txt");
            Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, environment);
            EXPECT_TRUE(eventually(
                [&] {
                    return fs::exists(simdir_ / "windows.txt")
                        && testing::contents(simdir_ / "windows.txt").find(std::string("settings window: ") + pane) != std::string::npos;
                },
                60s))
                << agent.err();
            EXPECT_TRUE(capture(pane, dark, name)) << agent.err();
            ::kill(agent.pid(), SIGTERM);
            EXPECT_EQ(agent.wait(), 0) << agent.err();
        }
    }
}

// The middles of the settings window's toolbar tabs, left to right, in its content's picture: the
// runs of columns where the toolbar's band holds anything but its ground at its left end (the
// letters of one title are at most four columns apart).
std::vector<int> tabMiddles(const QImage& content)
{
    std::vector<int> middles;
    if (content.width() < 100 || content.height() < 100)
        return middles;
    QRgb ground = content.pixel(1, 10);
    int start = -1, last = -100;
    auto inked = [&](int x) {
        for (int y = 2; y < 48; ++y)
            if (!near(content.pixel(x, y), ground, 24))
                return true;
        return false;
    };
    for (int x = 0; x < content.width(); ++x) {
        if (!inked(x))
            continue;
        if (x - last > 4) {
            if (start >= 0)
                middles.push_back((start + last) / 2);
            start = x;
        }
        last = x;
    }
    if (start >= 0)
        middles.push_back((start + last) / 2);
    return middles;
}

const std::vector<std::string> kPanes { "General", "Dictation", "Vocabulary", "Model", "About" };

// Under a window manager the settings window stands still as its tabs are chosen: the frame the
// manager draws (its title bar, its borders) is counted when the window is placed, fitted and
// moved, so its left edge never moves, its top moves only to lift a pane that needs the room, and
// the whole frame stays on the screen from its first opening. The welcome window and each pane,
// light and dark, are kept as the screen shows them in that frame ("-wm" pictures).
TEST_F(DesktopProcessTest, underAWindowManagerTheSettingsWindowStaysOnTheScreenWhereItStandsAcrossItsTabs)
{
    for (const char* tool : { "openbox", "xwininfo", "xprop" })
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs openbox and x11-utils)";
    Desktop desktop(home_.path(), "top", Desktop::Root::black, Desktop::Manager::openbox);
    auto environment = desktop.agentEnvironment();

    for (bool dark : { false, true }) {
        std::string name = dark ? "welcome-dark-wm" : "welcome-light-wm";
        SCOPED_TRACE(name);
        firstLaunchIn(dark);
        Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, environment);
        auto welcome = settledWindow(desktop, home_.path(), "Welcome to Velmot", true);
        ASSERT_TRUE(welcome) << agent.err();
        keepScreenOf(desktop, *welcome, name);
        EXPECT_TRUE(QRect(0, 0, kScreenWidth, kScreenHeight).contains(welcome->outer())) << "its frame on the screen";
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }

    testing::writeFile(simdir_ / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}]})");
    for (bool dark : { false, true }) {
        std::string look = dark ? "dark" : "light";
        SCOPED_TRACE(look);
        // It first opens on Dictation, the tallest pane, which sends the window to the screen's
        // bottom; the dark run opens where the light one left it.
        testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": ")" + look + "\"}");
        platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string("Dictation")));
        // The pointer the last run left over a tab would light it up beside the chosen one.
        desktop.run("xdotool mousemove " + std::to_string(kScreenWidth - 1) + " " + std::to_string(kScreenHeight - 1));
        Velmot agent(home_.path(), "settings-" + look + "-wm", { "run", "--skip-doctor" }, environment);
        std::vector<std::pair<std::string, QRect>> frames;
        size_t pane = 1;
        auto window = settledWindow(desktop, home_.path(), kPanes[pane], true);
        ASSERT_TRUE(window) << agent.err();
        frames.emplace_back(kPanes[pane], window->outer());
        keepScreenOf(desktop, *window, "settings-" + kPanes[pane] + "-" + look + "-wm");
        auto tabs = tabMiddles(pictureOf(desktop, home_.path(), window->id));
        ASSERT_EQ(tabs.size(), kPanes.size()) << "the toolbar's tabs";

        int switches = dark ? 8 : 16;
        for (int turn = 1; turn <= switches; ++turn) {
            pane = (pane + 1) % kPanes.size();
            click(desktop, window->content.topLeft() + QPoint(tabs[pane], 28));
            window = settledWindow(desktop, home_.path(), kPanes[pane], true);
            ASSERT_TRUE(window) << "no " << kPanes[pane] << " after " << turn << " switches\n" << agent.err();
            frames.emplace_back(kPanes[pane], window->outer());
            if (turn < int(kPanes.size()))
                keepScreenOf(desktop, *window, "settings-" + kPanes[pane] + "-" + look + "-wm");
        }
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();

        // Every frame on the screen; the left edge where it first stood; once every pane has been
        // seen (the tallest one lifted the window as far as it needs), the top edge too.
        std::ostringstream seen;
        std::vector<int> lefts, tops, bottoms;
        for (const auto& [title, frame] : frames) {
            seen << title << " " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << "\n";
            lefts.push_back(frame.left());
            tops.push_back(frame.top());
            bottoms.push_back(frame.bottom());
        }
        EXPECT_THAT(tops, Each(Ge(0))) << "the title bar on the screen:\n" << seen.str();
        EXPECT_THAT(bottoms, Each(Le(kScreenHeight - 1))) << "the bottom edge on the screen:\n" << seen.str();
        EXPECT_THAT(lefts, Each(lefts.front())) << "the left edge stays:\n" << seen.str();
        EXPECT_THAT(std::vector(tops.begin() + long(kPanes.size()), tops.end()), Each(tops[kPanes.size()]))
            << "the top edge stays once every pane was seen:\n" << seen.str();
    }
}

// "Check for Updates…" over the dark settings window, with no window manager: its dialog draws in
// the window's look with an edge of its own, and once the person answers it the keyboard is back in
// the window, as nobody else hands it back.
TEST_F(DesktopProcessTest, theUpdateChecksDialogTakesTheWindowsLookAndHandsTheKeyboardBack)
{
    Desktop desktop(home_.path());
    testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "dark"})");
    platform::posix::PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", platform::PropertyValue(std::string("About")));
    // The person's check is the only one: no check of its own is under way when the person asks.
    defaults.set("velmot.update.automaticChecks", platform::PropertyValue(false));
    testing::writeFile(simdir_ / "scenario.json",
        R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}, {"at": 1, "menu": "Check for Updates\u2026"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    auto window = settledWindow(desktop, home_.path(), "About", false);
    ASSERT_TRUE(window) << agent.err();
    // The dialog once drawn in the window's look: the dark surface at its corner, its edge at its
    // left and its foot, the same picture twice in a row. Until it paints, a dialog the server has
    // mapped shows whatever was behind it, for as long as a busy machine keeps it from painting; a
    // dialog drawn in the light look first shows that look's surface at its corner, and is caught.
    auto edge = Studio::controlBorder.resolve(Studio::Appearance::darkAqua);
    auto corner = [](const QImage& shot) { return shot.pixel(4, shot.height() - 4) & 0xFFFFFF; };
    auto left = [](const QImage& shot) { return shot.pixel(0, shot.height() / 2) & 0xFFFFFF; };
    auto foot = [](const QImage& shot) { return shot.pixel(shot.width() / 2, shot.height() - 1) & 0xFFFFFF; };
    auto inTheWindowsLook = [&](const QImage& shot) {
        return !shot.isNull() && corner(shot) == surfaceOf(true) && left(shot) == edge && foot(shot) == edge;
    };
    std::optional<Framed> dialog;
    QImage drawn;
    bool lightFirst = false;
    bool stands = eventually(
        [&] {
            auto now = dialogTitled(desktop, "Velmot");
            QImage shot = now ? pictureOf(desktop, home_.path(), now->id) : QImage();
            lightFirst = lightFirst || (!shot.isNull() && corner(shot) == surfaceOf(false));
            bool same = now && dialog && *now == *dialog && shot == drawn && inTheWindowsLook(shot);
            dialog = now;
            drawn = shot;
            return same;
        },
        kPatience);
    if (dialog)
        keepScreenOf(desktop, *dialog, "update-check-dark");
    ASSERT_TRUE(stands && dialog) << "no dialog drawn in the window's look: its corner " << std::hex
                                  << (drawn.isNull() ? 0 : corner(drawn)) << " (the dark surface is " << surfaceOf(true)
                                  << "), its edge " << (drawn.isNull() ? 0 : left(drawn)) << " and "
                                  << (drawn.isNull() ? 0 : foot(drawn)) << " (not " << edge << ")\n"
                                  << agent.err();
    EXPECT_FALSE(lightFirst) << "the dialog was drawn in the light look before the window's";

    // Return answers it once it has the keyboard; the keyboard is the settings window's again.
    std::string focused;
    EXPECT_TRUE(eventually([&] { return (focused = keyboardWindow(desktop)) == dialog->id; }, kPatience))
        << "the keyboard is in window " << focused << ", not the dialog " << dialog->id << "\n" << agent.err();
    desktop.run("xdotool key Return");
    EXPECT_TRUE(eventually([&] { return !dialogTitled(desktop, "Velmot"); }, kPatience)) << "the dialog stays";
    EXPECT_TRUE(eventually([&] { return (focused = keyboardWindow(desktop)) == window->id; }, kPatience))
        << "the keyboard is in window " << focused << ", not the settings window " << window->id << "\n" << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// Whether the window `id` is mapped: on the screen, not minimised away.
bool mapped(const Desktop& desktop, const std::string& id)
{
    return desktop.run("xwininfo -id " + id + " 2>/dev/null").out.find("Map State: IsViewable") != std::string::npos;
}

// Under a window manager the settings and welcome windows ask to be neither maximised nor resized,
// and one the manager minimised anyway (openbox offers that whatever a window asks) comes back in
// front when the person opens Velmot again. The restored windows are kept as
// <build>/desktop/<name>-restored-wm.png.
TEST_F(DesktopProcessTest, underAWindowManagerAMinimisedWindowComesBackWhenVelmotIsOpenedAgain)
{
    for (const char* tool : { "openbox", "xwininfo", "xprop" })
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs openbox and x11-utils)";
    Desktop desktop(home_.path(), "top", Desktop::Root::black, Desktop::Manager::openbox);
    auto environment = desktop.agentEnvironment();
    struct Case {
        std::string name;
        std::string title;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        { "welcome", "Welcome to Velmot", [&] { firstLaunchIn(false); } },
        { "settings", "About",
            [&] {
                testing::writeFile(Config::path(), R"({"onboarded": true})");
                platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string("About")));
                testing::writeFile(simdir_ / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}]})");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        Velmot agent(home_.path(), c.name, { "run", "--skip-doctor" }, environment);
        auto window = settledWindow(desktop, home_.path(), c.title, true);
        ASSERT_TRUE(window) << agent.err();
        auto allowed = desktop.run("xprop -id " + window->id + " _NET_WM_ALLOWED_ACTIONS").out;
        EXPECT_EQ(allowed.find("MAXIMIZE"), std::string::npos) << allowed;
        EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << allowed;

        desktop.run("xdotool windowminimize " + window->id);
        ASSERT_TRUE(eventually([&] { return !mapped(desktop, window->id); }, 60s)) << "not minimised";
        // Opened again: a second start hands over to the running agent, which brings its window back.
        Velmot again(home_.path(), c.name + "-again", { "run" }, environment);
        EXPECT_EQ(again.wait(), 0) << again.err();
        EXPECT_TRUE(eventually([&] { return mapped(desktop, window->id); }, 60s)) << "still minimised\n" << agent.err();
        std::string focused;
        EXPECT_TRUE(eventually([&] { return (focused = keyboardWindow(desktop)) == window->id; }, 60s))
            << "the keyboard is in window " << focused << ", not " << window->id;
        if (auto restored = settledWindow(desktop, home_.path(), c.title, true))
            keepScreenOf(desktop, *restored, c.name + "-restored-wm");
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }
}

// Runs of rows of `picture`, from row `top` down, holding anything but `ground` between columns
// `left` and `right`: the lines of text and the controls one under the other.
std::vector<std::pair<int, int>> inkBands(const QImage& picture, int top, QRgb ground, int left, int right)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = std::max(top, 0); y < picture.height(); ++y) {
        bool ink = false;
        for (int x = left; x <= right && !ink; ++x)
            ink = !near(picture.pixel(x, y), ground, 12);
        if (ink && !bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else if (ink)
            bands.emplace_back(y, y);
    }
    return bands;
}

// The columns of `band` that hold a pixel near `colour`: its first and last; (-1, -1) for none.
std::pair<int, int> inkColumns(const QImage& picture, std::pair<int, int> band, QRgb colour, int tolerance)
{
    std::pair<int, int> columns { -1, -1 };
    for (int x = 0; x < picture.width(); ++x)
        for (int y = band.first; y <= band.second; ++y)
            if (near(picture.pixel(x, y), colour, tolerance)) {
                columns.first = columns.first < 0 ? x : columns.first;
                columns.second = x;
                break;
            }
    return columns;
}

// The tallest run of `fill` down the column at three quarters of `picture`'s width, as wide as the
// fill reaches across its middle row: the inside of a field there (the Try It box, the Vocabulary
// editor), away from its text on the left and a centred line; an empty rectangle under 40 rows.
QRect tallestRun(const QImage& picture, QRgb fill)
{
    auto isFill = [&](int x, int y) { return (picture.pixel(x, y) & 0xFFFFFF) == fill; };
    int x = picture.width() * 3 / 4, top = -1;
    QRect tallest;
    for (int y = 0; y <= picture.height(); ++y) {
        bool on = y < picture.height() && isFill(x, y);
        if (on && top < 0)
            top = y;
        if (!on && top >= 0 && y - top > tallest.height()) {
            int middle = (top + y) / 2, left = x, right = x;
            while (left > 0 && isFill(left - 1, middle))
                --left;
            while (right + 1 < picture.width() && isFill(right + 1, middle))
                ++right;
            tallest = QRect(QPoint(left, top), QPoint(right, y - 1));
        }
        if (!on)
            top = -1;
    }
    return tallest.height() >= 40 ? tallest : QRect();
}

// The inside of the welcome window's Try It box.
QRect tryBoxInside(const QImage& picture) { return tallestRun(picture, Studio::raised.resolve(Studio::Appearance::aqua)); }

// A person on the welcome window's Try It page makes a take, chooses "Use a Different Key…" and
// presses Right Option: the body wraps, the key's warning takes several lines and "Typed." stays
// under the box. Every line shows on the screen, nothing lies over the box or its border, with
// and without a window manager. The pictures are <build>/desktop/try-it-right-option[-wm].png.
TEST_F(DesktopProcessTest, tryItShowsEveryLineAfterATakeAndAnotherKey)
{
    // The first take with Fn; then Right Option is tapped every quarter second until `second`
    // seconds, which does nothing until the window records a key (so the person needs no guess of
    // when the click comes) and is a take too short to transcribe once it is the key; then, at
    // `second`, a take with Right Option, which says "Typed." again. Each take's speech is shorter
    // than the key is held, so the microphone is quiet while the person taps: a tap the loaded
    // machine holds longer hears no sound and stays a tap.
    writeTone("hello.wav", 1.5);
    writeTone("how-are-you.wav", 1.5);
    auto writeScenario = [&](int second) {
        std::string acts = R"({"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "hello.wav"}, {"at": 2.2, "release": "fn"})";
        for (int tap = 0; 3 + tap * 0.25 < second; ++tap) {
            double at = 3 + tap * 0.25;
            acts += R"(, {"at": )" + std::to_string(at) + R"(, "press": "right-option"}, {"at": )" + std::to_string(at + 0.03)
                + R"(, "release": "right-option"})";
        }
        acts += R"(, {"at": )" + std::to_string(second) + R"(, "press": "right-option"}, {"at": )" + std::to_string(second)
            + R"(, "speak": "how-are-you.wav"}, {"at": )" + std::to_string(second + 1.7) + R"(, "release": "right-option"})";
        testing::writeFile(simdir_ / "scenario.json",
            R"({"appearance": "light", "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world", "how are you"]},
                "person": [)" + acts + "]}");
    };
    // The take with Right Option found no take listening.
    auto unheard = [](const std::string& err) {
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("how-are-you.wav") != std::string::npos && line.find("no take listened") != std::string::npos)
                return true;
        return false;
    };
    // The click came after the taps: none of them became a take, so the first take, with Fn, is
    // the only one that began. Once a tap has made Right Option the key, every tap after it
    // begins a take too short to transcribe, and the press with the speech must begin one more:
    // unheard then, it was dropped.
    auto clickedAfterTheTaps = [](const std::string& err) {
        std::istringstream lines(err);
        int begun = 0;
        for (std::string line; std::getline(lines, line);)
            begun += line.find("\u25CF recording") != std::string::npos;
        return begun <= 1;
    };
    const QRgb surface = surfaceOf(false);
    const QRgb errorInk = Studio::errorInk.resolve(Studio::Appearance::aqua);

    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        std::string name = framed ? "try-it-right-option-wm" : "try-it-right-option";
        SCOPED_TRACE(name);
        if (framed && !onPath("openbox"))
            continue;
        Desktop desktop(home_.path(), "top", Desktop::Root::black, manager);
        auto pointerAway = [&] { desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1)); };
        // A machine too busy to click before the taps end leaves the take with Right Option
        // unheard: the person comes again and taps twice as long.
        std::optional<Velmot> agent;
        bool keyed = false;
        for (int second = 13; second <= 52 && !keyed; second *= 2) {
            if (agent) {
                ::kill(agent->pid(), SIGTERM);
                EXPECT_EQ(agent->wait(), 0) << agent->err();
                agent.reset();
            }
            fs::remove(simdir_ / "focused-text.txt");
            writeScenario(second);
            testing::writeFile(Config::path(), R"({"onboarding_step": "tryIt"})");
            pointerAway();
            agent.emplace(home_.path(), name, std::vector<std::string> { "run", "--skip-doctor" }, desktop.agentEnvironment());
            ASSERT_TRUE(eventually([&] { return typed() == "Hello world"; }, 120s)) << typed() << "\n" << agent->err();
            auto window = settledWindow(desktop, home_.path(), "Welcome to Velmot", framed);
            ASSERT_TRUE(window) << agent->err();
            QImage picture = pictureOf(desktop, home_.path(), window->id);
            QRect box = tryBoxInside(picture);
            ASSERT_FALSE(box.isNull()) << "no Try It box";
            // Under the box: the stage line, then the chooser's row, whose link is its last words.
            auto bands = inkBands(picture, box.bottom() + 3, surface, box.left(), box.right());
            ASSERT_GE(bands.size(), 2u);
            auto link = inkColumns(picture, bands[1], Studio::current().ink().resolve(Studio::Appearance::aqua), 40);
            ASSERT_GE(link.first, 0) << "no \"Use a Different Key…\" under the box";
            click(desktop, window->content.topLeft() + QPoint((link.first + link.second) / 2, (bands[1].first + bands[1].second) / 2));
            pointerAway();
            ASSERT_TRUE(eventually(
                [&] {
                    keyed = typed() == "Hello world How are you";
                    return keyed || unheard(agent->err());
                },
                120s))
                << typed() << "\n" << agent->err();
            ASSERT_TRUE(keyed || clickedAfterTheTaps(agent->err()))
                << "a tap made Right Option the key before the taps ended, and the take with it was never heard: its "
                   "press was dropped\n"
                << agent->err();
        }
        ASSERT_TRUE(keyed) << "the take with Right Option was never heard\n" << agent->err();
        EXPECT_THAT(testing::contents(Config::path()), HasSubstr("right-option")) << "Right Option never became the key";
        auto window = settledWindow(desktop, home_.path(), "Welcome to Velmot", framed);
        ASSERT_TRUE(window) << agent->err();
        keepScreenOf(desktop, *window, name);
        QImage picture = pictureOf(desktop, home_.path(), window->id);
        ::kill(agent->pid(), SIGTERM);
        EXPECT_EQ(agent->wait(), 0) << agent->err();

        EXPECT_TRUE(QRect(0, 0, kScreenWidth, kScreenHeight).contains(window->outer())) << "the window on the screen";
        QRect box = tryBoxInside(picture);
        ASSERT_FALSE(box.isNull()) << "no Try It box";
        // The box's lower half holds nothing (its text is one line at its top), and its bottom
        // edge is one unbroken line.
        int strays = 0;
        for (int y = box.center().y(); y <= box.bottom(); ++y)
            for (int x = box.left() + 8; x <= box.right() - 8; ++x)
                strays += (picture.pixel(x, y) & 0xFFFFFF) != Studio::raised.resolve(Studio::Appearance::aqua);
        EXPECT_EQ(strays, 0) << "something is drawn in the box's lower half, rows " << box.center().y() << "-" << box.bottom();
        int edge = box.bottom() + 1, broken = 0;
        for (int x = box.left() + 8; x <= box.right() - 8; ++x)
            broken += picture.pixel(x, edge) != picture.pixel(box.center().x(), edge);
        EXPECT_EQ(broken, 0) << "the box's bottom edge is broken at row " << edge;

        // Over the box, the body's last line keeps its distance from the box's top edge.
        auto above = inkBands(picture, 0, surface, 0, picture.width() - 1);
        std::erase_if(above, [&](std::pair<int, int> band) { return band.second >= box.top() - 4; });
        ASSERT_FALSE(above.empty());
        EXPECT_LE(above.back().second, box.top() - 8) << "the body's last line touches the box";

        // Under the box's edge, apart from each other: "Typed.", the chooser's row, the
        // warning's lines, then the dots and the button.
        auto bands = inkBands(picture, box.bottom() + 3, surface, 0, picture.width() - 1);
        std::ostringstream seen;
        for (auto [top, bottom] : bands)
            seen << top << "-" << bottom << " ";
        ASSERT_GE(bands.size(), 6u) << seen.str();
        EXPECT_GE(bands[0].first, box.bottom() + 4) << "the stage line touches the box: " << seen.str();
        std::vector<std::pair<int, int>> warning;
        for (auto band : bands)
            if (inkColumns(picture, band, errorInk, 24).first >= 0)
                warning.push_back(band);
        // The warning ends in its short last line ("the mic."): a line cut off at the label's
        // edge would be one as wide as those above it.
        ASSERT_GE(warning.size(), 2u) << "the warning wraps: " << seen.str();
        auto width = [&](std::pair<int, int> band) {
            auto columns = inkColumns(picture, band, errorInk, 24);
            return columns.second - columns.first;
        };
        EXPECT_LT(width(warning.back()), width(warning[warning.size() - 2]) / 2)
            << "the warning's last line is as wide as the one above it: cut off; lines " << seen.str();
        EXPECT_LT(warning.back().second, bands[bands.size() - 2].first) << "the warning runs into the dots: " << seen.str();
        // Its lines are centred: the middles of those after the first (which the symbol leads) agree.
        std::vector<int> middles;
        for (size_t line = 1; line < warning.size(); ++line) {
            auto columns = inkColumns(picture, warning[line], errorInk, 24);
            middles.push_back((columns.first + columns.second) / 2);
        }
        for (int middle : middles)
            EXPECT_NEAR(middle, middles.front(), 3) << "the warning's lines are not centred: " << seen.str();
    }
}

// The pixels of `shot` darker than any ink of a light window between rows `top` and `bottom` and
// columns `left` and `right`: the pill's surface where it lies there.
int pillPixels(const QImage& shot, int top, int bottom, int left, int right)
{
    int count = 0;
    for (int y = std::max(top, 0); y <= std::min(bottom, shot.height() - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, shot.width() - 1); ++x)
            count += qGray(shot.pixel(x, y)) < 60;
    return count;
}

// A person holds Fn on the welcome window's Try It page: the pill of the take hangs under the
// box's caret, and the line under the box that reports the take ("Listening · let go of Fn…", or
// the download the take waits for) stays in sight, with and without a window manager. The
// screen while the key is held is kept as <build>/desktop/try-it-listening[-wm].png.
TEST_F(DesktopProcessTest, tryItsPillLeavesTheLineUnderTheBoxInSight)
{
    writeTone("hello.wav", 1.5);
    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        std::string name = framed ? "try-it-listening-wm" : "try-it-listening";
        SCOPED_TRACE(name);
        if (framed && !onPath("openbox"))
            continue;
        // A white screen: nothing around the window is as dark as the pill.
        Desktop desktop(home_.path(), "top", Desktop::Root::white, manager);
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        // A machine too busy to see the pill while the key is held sees the take end first: the
        // person comes again and holds it twice as long.
        std::optional<Velmot> agent;
        QImage listening;
        QRect pill;
        for (int hold = 8; hold <= 32 && pill.isNull(); hold *= 2) {
            if (agent) {
                ::kill(agent->pid(), SIGTERM);
                EXPECT_EQ(agent->wait(), 0) << agent->err();
                agent.reset();
            }
            fs::remove(simdir_ / "focused-text.txt");
            testing::writeFile(simdir_ / "scenario.json",
                R"({"appearance": "light", "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
                    "person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "hello.wav"}, {"at": )"
                    + std::to_string(hold) + R"(, "release": "fn"}]})");
            testing::writeFile(Config::path(), R"({"onboarding_step": "tryIt"})");
            agent.emplace(home_.path(), name, std::vector<std::string> { "run", "--skip-doctor" }, desktop.agentEnvironment());
            // The pill's panel, once its capsule is drawn on the screen.
            eventually(
                [&] {
                    auto panels = windowsOf(desktop, agent->pid(), QSize(600, 132));
                    std::erase_if(panels, [](const QRect& panel) { return panel.size() != QSize(600, 132); });
                    listening = desktop.frameBuffer();
                    if (panels.size() == 1 && !listening.isNull()
                        && pillPixels(listening, panels[0].top(), panels[0].bottom(), panels[0].left(), panels[0].right()) > 2000)
                        pill = panels[0];
                    return !pill.isNull() || typed() == "Hello world";
                },
                120s);
        }
        ASSERT_FALSE(pill.isNull()) << "no pill while the key was held\n" << agent->err();
        ASSERT_TRUE(eventually([&] { return typed() == "Hello world"; }, 120s)) << typed() << "\n" << agent->err();
        // Where the box and the line under it stand, once the take is over.
        auto window = settledWindow(desktop, home_.path(), "Welcome to Velmot", framed);
        ASSERT_TRUE(window) << agent->err();
        QImage picture = pictureOf(desktop, home_.path(), window->id);
        ::kill(agent->pid(), SIGTERM);
        EXPECT_EQ(agent->wait(), 0) << agent->err();
        listening.copy(window->outer().united(pill).adjusted(-8, -8, 8, 8) & listening.rect())
            .save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
        QRect box = tryBoxInside(picture);
        ASSERT_FALSE(box.isNull()) << "no Try It box";

        // The stage line: 8 points under the box's edge, 16 high. On the screen while the key was
        // held, no pill lies there, and the pill still shows by the box.
        int top = window->content.top() + box.bottom() + 2, bottom = window->content.top() + box.bottom() + 26;
        int left = window->content.left(), right = window->content.right();
        EXPECT_EQ(pillPixels(listening, top, bottom, left, right), 0)
            << "the pill covers the line under the box, rows " << top << "-" << bottom << " of the screen; the pill's panel "
            << pill.x() << "," << pill.y() << " " << pill.width() << "x" << pill.height();
        EXPECT_GT(pillPixels(listening, pill.top(), pill.bottom(), pill.left(), pill.right()), 2000);
    }
}

// How many pixels two pictures of one window differ in; every pixel when their sizes differ.
int differing(const QImage& one, const QImage& other)
{
    if (one.size() != other.size())
        return one.width() * one.height() + 1;
    int count = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            count += one.pixel(x, y) != other.pixel(x, y);
    return count;
}

// The pixels where `at` differs from both `before` and `after`: what the window shows only while
// the keyboard is at the stop of `at` (and not at the stops of the two others), its ring.
int onlyIn(const QImage& at, const QImage& before, const QImage& after)
{
    if (at.size() != before.size() || at.size() != after.size())
        return 0;
    int count = 0;
    for (int y = 0; y < at.height(); ++y)
        for (int x = 0; x < at.width(); ++x)
            count += at.pixel(x, y) != before.pixel(x, y) && at.pixel(x, y) != after.pixel(x, y);
    return count;
}

// More than an editor's blinking caret.
constexpr int kCaret = 40;

// The picture of the window titled `title` once it has changed from `previous` by more than a
// caret and then stands still; a null image if it never does.
QImage changedWindow(const Desktop& desktop, const fs::path& folder, const std::string& title, const QImage& previous)
{
    QImage last;
    bool changed = eventually(
        [&] {
            auto window = framedWindow(desktop, title);
            QImage now = window ? pictureOf(desktop, folder, window->id) : QImage();
            bool still = !now.isNull() && now == last && differing(now, previous) > kCaret;
            last = now;
            return still;
        },
        60s);
    return changed ? last : QImage();
}

// On the real settings window every stop the keyboard reaches on the Vocabulary pane shows that it
// has the keyboard: where choosing the tab with the mouse leaves it (from General, where nothing had
// the keyboard, and from the stop phrase field of Dictation, which goes with its pane), and each stop
// Shift+Tab walks through from there round to it again. A stop that shows nothing would take what
// the person types unseen. "Ada Lovelace" and Return typed where the mouse left the keyboard land
// in the editor and are saved as the pane is left. What the person
// typed into the stop phrase field, the editor and the oMLX address field is kept as
// <build>/desktop/settings-<pane>-typed-light.png.
TEST_F(DesktopProcessTest, everyStopTheKeyboardReachesOnTheVocabularyPaneShowsItsRing)
{
    Desktop desktop(home_.path());
    testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "light"})");
    platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string("General")));
    testing::writeFile(simdir_ / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}]})");
    auto pointerAway = [&] { desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1)); };
    // Types `keys` on the pane titled `pane` and keeps the screen once it shows them.
    auto typeOn = [&](const std::string& pane, const std::vector<std::string>& keys) {
        auto before = framedWindow(desktop, pane);
        ASSERT_TRUE(before);
        QImage shown = pictureOf(desktop, home_.path(), before->id);
        for (const auto& key : keys)
            desktop.run(key.starts_with("key ") ? "xdotool " + key : "xdotool type --delay 20 '" + key + "'");
        pointerAway();
        ASSERT_FALSE(changedWindow(desktop, home_.path(), pane, shown).isNull()) << "nothing typed shows";
        auto window = settledWindow(desktop, home_.path(), pane, false);
        ASSERT_TRUE(window);
        keepScreenOf(desktop, *window, "settings-" + pane + "-typed-light");
    };
    pointerAway();
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    auto window = settledWindow(desktop, home_.path(), "General", false);
    ASSERT_TRUE(window) << agent.err();
    QImage general = pictureOf(desktop, home_.path(), window->id);
    auto tabs = tabMiddles(general);
    ASSERT_EQ(tabs.size(), kPanes.size()) << "the toolbar's tabs";
    const QPoint origin = window->content.topLeft();

    // The tab chosen with the mouse: the stop where that leaves the keyboard against the two stops
    // Shift+Tab reaches from it; Tab comes back to it.
    auto choose = [&](size_t pane, const QImage& before) {
        click(desktop, origin + QPoint(tabs[pane], 28));
        pointerAway();
        QImage chosen = changedWindow(desktop, home_.path(), kPanes[pane], before);
        EXPECT_FALSE(chosen.isNull()) << "no " << kPanes[pane] << " pane\n" << agent.err();
        return chosen;
    };
    auto expectRingWhereTheMouseLeftIt = [&](const QImage& chosen) {
        std::vector<QImage> stops { chosen };
        for (const char* key : { "shift+Tab", "shift+Tab", "Tab", "Tab" }) {
            desktop.run(std::string("xdotool key ") + key);
            stops.push_back(changedWindow(desktop, home_.path(), "Vocabulary", stops.back()));
            ASSERT_FALSE(stops.back().isNull()) << key << " after the tab was chosen changed nothing on the screen";
        }
        int ring = onlyIn(stops[0], stops[1], stops[2]);
        EXPECT_GT(ring, kCaret) << "where the mouse left the keyboard, nothing shows it";
        // Back at that stop: its ring may be drawn a little otherwise than after the click.
        ASSERT_LE(differing(stops.back(), chosen), std::max(kCaret, ring / 2)) << "Tab did not come back where the mouse left the keyboard";
    };
    {
        SCOPED_TRACE("from General, nothing in it had the keyboard");
        QImage chosen = choose(2, general);
        ASSERT_FALSE(chosen.isNull());
        expectRingWhereTheMouseLeftIt(chosen);
    }

    QImage dictation = choose(1, pictureOf(desktop, home_.path(), framedWindow(desktop, "Vocabulary")->id));
    ASSERT_FALSE(dictation.isNull());
    auto phrase = entryField(dictation, 190, 60);
    ASSERT_TRUE(phrase) << "no stop phrase field";
    click(desktop, origin + *phrase);
    typeOn("Dictation", { "key ctrl+a", "that is all" });
    {
        SCOPED_TRACE("from the stop phrase field, which goes with its pane");
        QImage chosen = choose(2, pictureOf(desktop, home_.path(), framedWindow(desktop, "Dictation")->id));
        ASSERT_FALSE(chosen.isNull());
        expectRingWhereTheMouseLeftIt(chosen);
    }
    // What is typed there lands.
    typeOn("Vocabulary", { "Ada Lovelace", "key Return" });
    window = framedWindow(desktop, "Vocabulary");
    ASSERT_TRUE(window) << agent.err();

    // From there, Shift+Tab round to it again.
    std::vector<QImage> walk { pictureOf(desktop, home_.path(), window->id) };
    for (int press = 0; press < 20; ++press) {
        desktop.run("xdotool key shift+Tab");
        walk.push_back(changedWindow(desktop, home_.path(), "Vocabulary", walk.back()));
        ASSERT_FALSE(walk.back().isNull()) << "Shift+Tab " << press + 1 << " changed nothing on the screen";
        if (differing(walk.back(), walk.front()) <= kCaret)
            break;
    }
    ASSERT_LE(differing(walk.back(), walk.front()), kCaret) << "Shift+Tab never came round";
    ASSERT_GE(walk.size(), 4u);
    for (size_t stop = 1; stop + 1 < walk.size(); ++stop)
        EXPECT_GT(onlyIn(walk[stop], walk[stop - 1], walk[stop + 1]), kCaret)
            << "Shift+Tab " << stop << " reaches a stop that shows nothing";
    QImage vocabulary = walk.back();

    // Leaving the pane saves it; on the Model pane the person types an oMLX server's address.
    click(desktop, origin + QPoint(tabs[3], 28));
    pointerAway();
    QImage model = changedWindow(desktop, home_.path(), "Model", vocabulary);
    ASSERT_FALSE(model.isNull()) << "no Model pane\n" << agent.err();
    EXPECT_TRUE(eventually(
        [&] {
            auto file = VocabularyCorrector::resolvedURL();
            return fs::exists(file) && testing::contents(file) == "Ada Lovelace\n";
        },
        60s))
        << "the vocabulary file holds "
        << (fs::exists(VocabularyCorrector::resolvedURL()) ? testing::contents(VocabularyCorrector::resolvedURL()) : "nothing");
    auto address = entryField(model, 190, 60);
    ASSERT_TRUE(address) << "no oMLX address field";
    click(desktop, origin + *address);
    typeOn("Model", { "key ctrl+a", "http://studio.local:8000" });
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// Whether the bytes of the file at `path` hold `text` (not empty), read a piece at a time: the
// simulated machine's model weights run to hundreds of megabytes.
bool fileHolds(const fs::path& path, std::string_view text)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(size_t(1) << 20);
    // The end of each piece, one byte too short to hold the text, leads the next: a text across
    // the seam is found whole.
    size_t kept = 0;
    while (in) {
        in.read(buffer.data() + kept, std::streamsize(buffer.size() - kept));
        std::string_view seen(buffer.data(), kept + size_t(in.gcount()));
        if (seen.find(text) != std::string_view::npos)
            return true;
        kept = std::min(seen.size(), text.size() - 1);
        std::memmove(buffer.data(), seen.data() + seen.size() - kept, kept);
    }
    return false;
}

// Every regular file under `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const fs::path& folder, std::string_view text)
{
    std::vector<std::string> found;
    std::error_code failed;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, failed), end; it != end;
         it.increment(failed)) {
        if (failed)
            break;
        if (it->is_regular_file(failed) && !it->is_symlink(failed) && fileHolds(it->path(), text))
            found.push_back(it->path().string());
    }
    return found;
}

// The pixels of `picture` in the error ink: a refusal's sentence and its symbol.
int errorInked(const QImage& picture)
{
    QRgb ink = Studio::errorInk.resolve(Studio::Appearance::aqua);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += near(picture.pixel(x, y), ink, 24);
    return count;
}

// On the Model pane of a settings window as tall as the screen lets it be, the person types an
// address oMLX could not be at and presses Return: the refusal, at the foot of the pane, comes
// into the window, in the error ink, where nothing else was in it. Before that the person types a
// key into the oMLX key's field, which shows only dots, moves on with Tab and comes back with
// Shift+Tab: the simulated machine's record of the focused field and every other file under the
// agent's home (its state folder among them) hold nothing of the key, nor does anything the agent
// printed. With and without a window manager; the window is kept as
// <build>/desktop/settings-Model-refused-light[-wm].png, and with the key typed as
// settings-Model-key-light[-wm].png.
TEST_F(DesktopProcessTest, theModelPaneShowsItsRefusalOfAnAddressAndWritesTheKeyNowhere)
{
    const std::string secret = "sk-TOPSECRET-4711";
    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        std::string name = framed ? "settings-Model-refused-light-wm" : "settings-Model-refused-light";
        SCOPED_TRACE(name);
        if (framed && !onPath("openbox"))
            continue;
        Desktop desktop(home_.path(), "top", Desktop::Root::black, manager);
        testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "light"})");
        platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string("Model")));
        testing::writeFile(simdir_ / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Settings\u2026"}]})");
        auto pointerAway = [&] { desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1)); };
        pointerAway();
        Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, desktop.agentEnvironment());
        auto window = settledWindow(desktop, home_.path(), "Model", framed);
        ASSERT_TRUE(window) << agent.err();
        // A pane still laying out can hold one picture for two looks: the fields are waited for.
        QImage shown;
        std::optional<QPoint> address;
        ASSERT_TRUE(eventually(
            [&] {
                shown = pictureOf(desktop, home_.path(), window->id);
                address = entryField(shown, 190, 60);
                return address.has_value();
            },
            kPatience))
            << "no oMLX address field";
        ASSERT_EQ(errorInked(shown), 0) << "the error ink before anything was typed";
        // The key's field is the entry field under the server's address.
        auto keyField = entryField(shown, 190, address->y() + 20);
        ASSERT_TRUE(keyField) << "no oMLX key field";
        // What the record of the focused field holds, looked at all along.
        std::atomic<bool> looking = true, seen = false;
        std::thread watcher([&] {
            while (looking) {
                if (typed().find(secret) != std::string::npos)
                    seen = true;
                std::this_thread::sleep_for(10ms);
            }
        });
        click(desktop, window->content.topLeft() + *keyField);
        desktop.run("xdotool type --delay 20 '" + secret + "'");
        pointerAway();
        QImage dotted = changedWindow(desktop, home_.path(), "Model", shown);
        bool shows = !dotted.isNull();
        QImage away, back;
        if (shows) {
            desktop.run("xdotool key Tab");
            away = changedWindow(desktop, home_.path(), "Model", dotted);
        }
        if (!away.isNull()) {
            desktop.run("xdotool key shift+Tab");
            back = changedWindow(desktop, home_.path(), "Model", away);
        }
        looking = false;
        watcher.join();
        ASSERT_TRUE(shows) << "nothing typed shows\n" << agent.err();
        ASSERT_FALSE(away.isNull()) << "Tab changed nothing in the window";
        ASSERT_FALSE(back.isNull()) << "Shift+Tab changed nothing in the window";
        if (auto now = framedWindow(desktop, "Model"))
            keepScreenOf(desktop, *now, framed ? "settings-Model-key-light-wm" : "settings-Model-key-light");
        EXPECT_FALSE(seen) << "the record of the focused field held the key";
        EXPECT_EQ(typed(), "") << "back in the key's field, the system reads nothing of it";
        EXPECT_EQ(filesHolding(home_.path(), secret), std::vector<std::string> {});

        // Then the address.
        click(desktop, window->content.topLeft() + *address);
        desktop.run("xdotool key ctrl+a");
        desktop.run("xdotool type --delay 20 'ftp://studio.local'");
        pointerAway();
        QImage withAddress = changedWindow(desktop, home_.path(), "Model", back);
        ASSERT_FALSE(withAddress.isNull()) << "nothing typed shows\n" << agent.err();

        desktop.run("xdotool key Return");
        QImage refused = changedWindow(desktop, home_.path(), "Model", withAddress);
        if (auto now = framedWindow(desktop, "Model"))
            keepScreenOf(desktop, *now, name);
        ASSERT_FALSE(refused.isNull()) << "Return changed nothing in the window: the refusal is out of sight\n" << agent.err();
        EXPECT_GT(errorInked(refused), 100) << "no refusal in the error ink in the window";
        EXPECT_FALSE(Config::stringValue("omlx_host")) << "the refused address was saved";

        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
        EXPECT_EQ(agent.err().find(secret), std::string::npos) << agent.err();
        EXPECT_EQ(filesHolding(home_.path(), secret), std::vector<std::string> {}) << "once the agent ended";
    }
}

} // namespace
} // namespace velmot
