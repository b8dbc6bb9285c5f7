#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "ProcessOutcome.hpp"
#include "VelmotProcess.hpp"
#include "app/XwdImage.hpp"
#include "FileHelpers.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QMargins>
#include <QRect>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::runShell;
using test::Velmot;
using ::testing::Each;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::Le;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

bool onPath(const std::string& tool) { return runShell("command -v " + tool + " >/dev/null 2>&1").status == 0; }

// The folder a person looks in for the screenshots.
fs::path shotsFolder()
{
    fs::path folder = fs::path(VELMOT_BUILD_DIR) / "desktop";
    fs::create_directories(folder);
    return folder;
}

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

bool isBackground(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 12; }

// A desktop of its own: an X server on a free display with an XEmbed tray host along its top (or
// bottom) edge, no compositing manager, and no window manager unless asked for one (openbox, which
// draws title bars and borders around the windows). Its bare screen is black, or white as a light
// window.
class Desktop {
public:
    enum class Root { black, white };
    enum class Manager { none, openbox };

    explicit Desktop(
        const fs::path& folder, const std::string& edge = "top", Root root = Root::black, Manager manager = Manager::none)
        : frameBuffer_(folder / "xvfb-screen")
    {
        fs::create_directories(frameBuffer_);
        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("no pipe");
        // The server picks a free display and says which on fd 3.
        server_.emplace(folder, "xvfb", "Xvfb",
            std::vector<std::string> { "-displayfd", "3", "-screen", "0",
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp",
                root == Root::white ? "-wr" : "-br", "-fbdir", frameBuffer_.string() },
            Process::Options { Process::current(), pipe[1], SIGTERM });
        ::close(pipe[1]);
        std::string number;
        pollfd wait { pipe[0], POLLIN, 0 };
        char c = 0;
        while (number.find('\n') == std::string::npos && ::poll(&wait, 1, 60000) > 0 && ::read(pipe[0], &c, 1) == 1)
            number += c;
        ::close(pipe[0]);
        if (number.find('\n') == std::string::npos)
            throw std::runtime_error("Xvfb did not say its display: " + server_->err());
        display_ = ":" + number.substr(0, number.find('\n'));
        if (manager == Manager::openbox) {
            manager_.emplace(folder, "openbox", "openbox", std::vector<std::string> { "--sm-disable" },
                Process::Options { environment(), std::nullopt, SIGTERM });
            auto announced = [this] {
                return run("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos;
            };
            if (!eventually(announced, 60s))
                throw std::runtime_error("openbox did not start: " + manager_->err());
        }

        tray_.emplace(folder, "trayer", "trayer",
            std::vector<std::string> { "--edge", edge, "--align", "right", "--widthtype", "request", "--height", "24",
                "--transparent", "true", "--alpha", "0", "--tint", "0xdddddd", "--SetDockType", "true" },
            Process::Options { environment(), std::nullopt, SIGTERM });
        // Its panel and the window that holds the tray's selection.
        if (!eventually([this] { return trayWindows().size() >= 2; }, 60s))
            throw std::runtime_error("trayer did not start: " + tray_->err());
    }

    const std::string& display() const { return display_; }
    // This process's environment on this desktop.
    std::vector<std::string> environment() const { return Process::currentWith({ { "DISPLAY", display_ } }); }
    // The agent's environment on this desktop: drawn through X11, and with no session bus, so the
    // tray is the XEmbed host's.
    std::vector<std::string> agentEnvironment() const
    {
        return Process::currentWith({ { "DISPLAY", display_ }, { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent" } });
    }

    // A shell command line run on this desktop.
    test::ProcessOutcome run(const std::string& command) const { return runShell("DISPLAY=" + display_ + " " + command); }

    QImage screenshot(const fs::path& folder) const
    {
        auto file = folder / "root.xwd";
        if (run("xwd -root -silent -out '" + file.string() + "'").status != 0)
            return {};
        return test::readXwd(file);
    }

    // The screen as the server holds it, read from its frame buffer: what a person sees. xwd reads
    // the windows of a colour map of their own one by one, each whole, past a window's shape.
    QImage frameBuffer() const { return test::readXwd(frameBuffer_ / "Xvfb_screen0"); }

    // The contents of the window titled `title` exactly; a null image while there is none.
    QImage window(const std::string& title, const fs::path& folder) const
    {
        std::istringstream ids(run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").out);
        std::string id;
        if (!(ids >> id))
            return {};
        auto file = folder / "window.xwd";
        if (run("xwd -id " + id + " -silent -out '" + file.string() + "'").status != 0)
            return {};
        return test::readXwd(file);
    }

    std::vector<std::string> trayWindows() const
    {
        std::istringstream ids(run("xdotool search --class trayer 2>/dev/null").out);
        std::vector<std::string> found;
        for (std::string id; ids >> id;)
            found.push_back(id);
        return found;
    }

    // Where the X server places the window `id`.
    QRect geometry(const std::string& id) const
    {
        std::istringstream shell(run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null").out);
        std::map<std::string, int> value;
        for (std::string line; std::getline(shell, line);)
            if (auto equals = line.find('='); equals != std::string::npos)
                value[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        return QRect(value["X"], value["Y"], value["WIDTH"], value["HEIGHT"]);
    }

    // The tray host's panel: its widest window.
    QRect trayPanel() const
    {
        QRect widest;
        for (const auto& id : trayWindows())
            if (QRect window = geometry(id); window.width() > widest.width())
                widest = window;
        return widest;
    }

private:
    fs::path frameBuffer_;
    std::string display_;
    std::optional<Process> server_;
    std::optional<Process> manager_;
    std::optional<Process> tray_;
};

// Where the pill's capsule stands on a screen of kScreenWidth × kScreenHeight, by the placement
// rule, for the default editor: its caret is the first cell (8 × 16) of its empty text, at the
// origin of its 800 × 600 window at (100, 100) from the top left.
QRect expectedCapsule(int height)
{
    auto fromTop = [](double x, double y, double w, double h) {
        return platform::Rect { { x, kScreenHeight - y - h }, { w, h } };
    };
    platform::Rect screen { { 0, 0 }, { kScreenWidth, kScreenHeight } };
    auto placed = ui::RecordingOverlay::placement(
        { fromTop(100, 100, 0, 16), fromTop(100, 100, 800, 600) }, { screen }, screen);
    double panelTop = kScreenHeight - placed.origin.y - ui::RecordingOverlay::kPanelSize.height;
    double left = placed.origin.x + std::max(placed.lead.value_or(0), ui::OverlayPill::kShadowRoom);
    double top = placed.hangsFromTop ? panelTop + ui::OverlayPill::kShadowRoom
                                     : panelTop + ui::RecordingOverlay::kPanelSize.height - ui::OverlayPill::kShadowRoom - height;
    return QRect(int(left), int(top), 200, height);
}

// The listening pill at `capsule`: its dark surface begins at the capsule's top-left corner (the
// room around it is the bare screen), and the meter's six bars stand in the pill's ink at its left.
bool showsListeningPill(const QImage& shot, const QRect& capsule)
{
    if (shot.isNull())
        return false;
    int middle = capsule.top() + 28;
    auto firstDrawn = [&](int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x)
            if (!isBackground(shot.pixel(x, y)))
                return x;
        return -1;
    };
    int leftEdge = firstDrawn(capsule.left() - 20, capsule.left() + 20, middle);
    int topEdge = -1;
    for (int y = capsule.top() - 20; y < capsule.top() + 20 && topEdge < 0; ++y)
        if (!isBackground(shot.pixel(capsule.left() + 40, y)))
            topEdge = y;
    if (std::abs(leftEdge - capsule.left()) > 2 || std::abs(topEdge - capsule.top()) > 2)
        return false;
    // Runs of ink across the meter's 35 points, 16 points in from the capsule's edge.
    int bars = 0;
    bool inBar = false;
    for (int x = capsule.left() + 12; x < capsule.left() + 16 + 35 + 4; ++x) {
        bool ink = false;
        for (int y = capsule.top() + 8; y < capsule.top() + 48; ++y)
            ink = ink || near(shot.pixel(x, y), ui::OverlayPill::ink().rgb(), 40);
        bars += ink && !inBar;
        inBar = ink;
    }
    return bars == 6;
}

// One look at a screen that settles once the pill is gone: true when it shows what the look
// before it showed (kept in `still`) and no pill stands where it stood.
bool settledWithoutThePill(const Desktop& desktop, const fs::path& folder, QImage& still)
{
    QImage shot = desktop.screenshot(folder);
    bool same = !shot.isNull() && shot == still;
    still = shot;
    if (!same)
        return false;
    auto capsule = expectedCapsule(56);
    for (int x = capsule.left(); x < capsule.left() + 100; ++x)
        if (!isBackground(shot.pixel(x, capsule.top() + 28)))
            return false;
    return true;
}

class DesktopProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "Xvfb", "trayer", "xdotool", "xwd" })
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs xvfb, trayer, xdotool and x11-apps)";
        fs::create_directories(simdir_);
        // Six seconds of a voice-loud tone at 16 kHz: the meter stands tall while the key is held.
        std::vector<float> samples(96000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / 16000));
        auto bytes = WAVWriter::data(samples, 16000);
        testing::writeFile(simdir_ / "speech.wav", std::string(bytes.begin(), bytes.end()));
    }

    // The person holds Fn from half a second in, speaking, and lets go at 8 s: long enough for the
    // pill to be seen on a busy machine. The test ends the agent.
    void holdTheKeyAndSpeak() const
    {
        testing::writeFile(simdir_ / "scenario.json",
            R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
                "person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "speech.wav"}, {"at": 8, "release": "fn"}]})");
    }

    // A first launch: the welcome window shows, in the system's appearance the scenario sets.
    void firstLaunchIn(bool dark) const
    {
        fs::remove(Config::path());
        testing::writeFile(simdir_ / "scenario.json",
            std::string(R"({"permissions": {"accessibility": false}, "appearance": ")") + (dark ? "dark" : "light") + "\"}");
    }

    std::string typed() const
    {
        auto file = simdir_ / "focused-text.txt";
        return fs::exists(file) ? testing::contents(file) : "<none>";
    }

    platform::sim::TemporaryHome home_;
    fs::path simdir_ = home_.path() / ".local/state/velmot-sim";
};

TEST_F(DesktopProcessTest, aPersonSeesThePillWhileHoldingTheKeyAndTheTrayIconOpensTheMenu)
{
    Desktop desktop(home_.path());
    holdTheKeyAndSpeak();
    // The tray as an XEmbed host sees it: no session bus that could offer another kind.
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    auto shots = shotsFolder();

    // While the key is held: the pill under the caret line, listening.
    QImage shot;
    auto capsule = expectedCapsule(56);
    bool seen = eventually([&] { return showsListeningPill(shot = desktop.screenshot(home_.path()), capsule); }, 60s);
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
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (outside(x, y) && qGray(shot.pixel(x, y)) < 128 && dark++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(dark, 0) << "dark pixels around the capsule " << capsule.x() << "," << capsule.y() << " " << capsule.width() << "x"
                       << capsule.height() << ", the first at " << first.x() << "," << first.y() << " in " << file;

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// The tray host's panel once the agent's icon is drawn in it; an empty rectangle if it never is.
QRect panelWithIcon(const Desktop& desktop, const fs::path& folder)
{
    QRect panel;
    bool drawn = eventually(
        [&] {
            panel = desktop.trayPanel();
            QImage shot = desktop.screenshot(folder);
            if (panel.width() < 16 || shot.isNull())
                return false;
            int ink = 0;
            for (int y = panel.top(); y <= panel.bottom(); ++y)
                for (int x = panel.left(); x <= panel.right(); ++x)
                    ink += qGray(shot.pixel(x, y)) < 100;
            return ink >= 10;
        },
        60s);
    return drawn ? panel : QRect();
}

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

QRgb surfaceOf(bool dark) { return Studio::surface.resolve(dark ? Studio::Appearance::darkAqua : Studio::Appearance::aqua); }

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

// The agent's visible top-level windows at least `size` large, as the X server places them.
std::vector<QRect> windowsOf(const Desktop& desktop, pid_t pid, QSize size)
{
    std::istringstream ids(desktop.run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").out);
    std::vector<QRect> found;
    for (std::string id; ids >> id;)
        if (QRect window = desktop.geometry(id); window.width() >= size.width() && window.height() >= size.height())
            found.push_back(window);
    return found;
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

    // The menu: the agent's window of the menu's size (the pill's panel is 600 × 132).
    auto menu = [&] {
        auto found = windowsOf(desktop, agent.pid(), QSize(344, 200));
        return found.size() == 1 ? found.front() : QRect();
    };
    QRect open;
    for (int click = 0; click < 4 && open.isNull(); ++click) {
        desktop.run("xdotool mousemove " + std::to_string(panel.center().x()) + " " + std::to_string(panel.center().y()) + " click 1");
        eventually([&] { return !(open = menu()).isNull(); }, 20s);
    }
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
    for (const QRect& at : seen)
        if (!at.isNull())
            EXPECT_LE(at.bottom(), panel.top())
                << "the menu at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height() << " covers the panel";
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

// --- Under a window manager, and the windows shown over the settings window ---------------------------

// A window as the X server holds it: its content on the screen and the frame a window manager
// draws around it (its title bar and borders; none without one).
struct Framed {
    std::string id;
    QRect content;
    QMargins frame;

    QRect outer() const { return content.marginsAdded(frame); }
    bool operator==(const Framed&) const = default;
};

// The X server's view of the window `id`; nothing once it is gone.
std::optional<Framed> framedWindowOf(const Desktop& desktop, const std::string& id)
{
    auto info = desktop.run("xwininfo -id " + id + " 2>/dev/null").out;
    auto number = [&info](const std::string& label) -> std::optional<int> {
        auto at = info.find(label);
        return at == std::string::npos ? std::nullopt : std::optional(std::atoi(info.c_str() + at + label.size()));
    };
    auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:"), width = number("Width:"),
         height = number("Height:");
    if (!x || !y || !width || !height)
        return std::nullopt;
    Framed framed { id, QRect(*x, *y, *width, *height), {} };
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1": left, right, top and bottom.
    auto extents = desktop.run("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null").out;
    int left = 0, right = 0, top = 0, bottom = 0;
    if (auto equals = extents.find(" = "); equals != std::string::npos
        && std::sscanf(extents.c_str() + equals + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4)
        framed.frame = QMargins(left, top, right, bottom);
    return framed;
}

// The largest visible window titled `title` exactly (the tray's icon may carry the app's name
// too); nothing while there is none.
std::optional<Framed> framedWindow(const Desktop& desktop, const std::string& title)
{
    std::istringstream ids(desktop.run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").out);
    std::optional<Framed> largest;
    auto area = [](const Framed& window) { return window.content.width() * window.content.height(); };
    for (std::string id; ids >> id;)
        if (auto window = framedWindowOf(desktop, id); window && (!largest || area(*window) > area(*largest)))
            largest = window;
    return largest;
}

// The contents of the window `id`; a null image while there is none.
QImage pictureOf(const Desktop& desktop, const fs::path& folder, const std::string& id)
{
    auto file = folder / "window.xwd";
    if (desktop.run("xwd -id " + id + " -silent -out '" + file.string() + "'").status != 0)
        return {};
    return test::readXwd(file);
}

// The window titled `title` once it stands still: the same place, frame and picture twice in a row
// (and, with `framed`, in a window manager's frame). Nothing when it never does.
std::optional<Framed> settledWindow(const Desktop& desktop, const fs::path& folder, const std::string& title, bool framed)
{
    std::optional<Framed> seen;
    QImage picture;
    bool still = eventually(
        [&] {
            auto now = framedWindow(desktop, title);
            QImage shot = now ? pictureOf(desktop, folder, now->id) : QImage();
            bool same = now && seen && *now == *seen && !shot.isNull() && shot == picture;
            seen = now;
            picture = shot;
            return same && (!framed || !now->frame.isNull());
        },
        60s);
    return still ? seen : std::nullopt;
}

// The screen's picture of `window` with its frame and a little of what lies around it, as
// <build>/desktop/<name>.png.
void keepScreenOf(const Desktop& desktop, const Framed& window, const std::string& name)
{
    QImage screen = desktop.frameBuffer();
    screen.copy(window.outer().adjusted(-8, -8, 8, 8) & screen.rect())
        .save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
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

void click(const Desktop& desktop, QPoint at)
{
    desktop.run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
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
    auto dialog = settledWindow(desktop, home_.path(), "Velmot", false);
    ASSERT_TRUE(dialog) << "no dialog\n" << agent.err();
    keepScreenOf(desktop, *dialog, "update-check-dark");
    QImage drawn = pictureOf(desktop, home_.path(), dialog->id);
    ASSERT_FALSE(drawn.isNull());
    auto edge = Studio::controlBorder.resolve(Studio::Appearance::darkAqua);
    EXPECT_EQ(drawn.pixel(4, drawn.height() - 4) & 0xFFFFFF, surfaceOf(true)) << "drawn on the window's dark surface";
    EXPECT_EQ(drawn.pixel(0, drawn.height() / 2) & 0xFFFFFF, edge) << "its edge";
    EXPECT_EQ(drawn.pixel(drawn.width() / 2, drawn.height() - 1) & 0xFFFFFF, edge) << "its edge";

    // Return answers it; the keyboard is the settings window's again.
    desktop.run("xdotool key Return");
    EXPECT_TRUE(eventually([&] { return !framedWindow(desktop, "Velmot"); }, 60s)) << "the dialog stays";
    std::string focused;
    EXPECT_TRUE(eventually(
        [&] {
            std::istringstream id(desktop.run("xdotool getwindowfocus 2>/dev/null").out);
            id >> focused;
            return focused == window->id;
        },
        60s))
        << "the keyboard is in window " << focused << ", not the settings window " << window->id << "\n" << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

// A display number whose socket no server holds.
int unusedDisplay()
{
    int unused = 4242;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)) || fs::exists("/tmp/.X" + std::to_string(unused) + "-lock"))
        ++unused;
    return unused;
}

// The real probe: a display that no server answers, or none at all, leaves the agent running
// without its windows, and the log says why.
TEST(DesktopChoiceProcessTest, withoutADisplayThatOpensTheAgentRunsHeadlessAndSaysWhy)
{
    const int unused = unusedDisplay();
    const std::map<std::string, std::optional<std::string>> unanswered = { { "DISPLAY", ":" + std::to_string(unused) },
        { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt } };
    const std::map<std::string, std::optional<std::string>> none
        = { { "DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
    struct Case {
        std::string name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string line;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        { "a display no server answers", unanswered,
            "no display: could not connect to display :" + std::to_string(unused)
                + " — the menu and the overlay are not shown\n",
            {} },
        { "no display", none,
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu and the overlay are not shown\n", {} },
        { "no display, without the overlay", none,
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu is not shown\n", { "--no-overlay" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::TemporaryHome home;
        std::vector<std::string> args = { "run", "--skip-doctor" };
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Velmot agent(home.path(), "agent", args, Process::currentWith(c.environment));
        ASSERT_TRUE(eventually([&] { return agent.err().find("^C to quit") != std::string::npos; }, 60s)) << agent.err();
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0);
        auto err = agent.err();
        EXPECT_THAT(err, HasSubstr(c.line));
        EXPECT_LT(err.find(c.line), err.find("listening on")) << err;
    }
}

// The snapshot commands draw real windows: without a display that opens they end with one line
// and status 1, where Qt's platform plugin would abort the process.
TEST(DesktopChoiceProcessTest, theSnapshotCommandsWithoutADisplayEndWithOneLine)
{
    const int unused = unusedDisplay();
    const struct {
        std::string name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string line;
    } cases[] = {
        { "a display no server answers",
            { { "DISPLAY", ":" + std::to_string(unused) }, { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt } },
            "nothing can be drawn without a display: could not connect to display :" + std::to_string(unused) + "\n" },
        { "no display",
            { { "DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } },
            "nothing can be drawn without a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n" },
    };
    for (const std::string command : { "overlay-test", "onboarding-test" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ", " + c.name);
            platform::sim::TemporaryHome home;
            Velmot snapshot(home.path(), "snapshot", { command }, Process::currentWith(c.environment));
            EXPECT_EQ(snapshot.wait(), 1);
            EXPECT_EQ(snapshot.err(), c.line);
            EXPECT_EQ(snapshot.out(), "");
        }
    }
}

} // namespace
} // namespace velmot
