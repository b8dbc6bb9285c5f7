#pragma once

// A desktop of its own for the agent under test, and what a person sees on it: the screen, the
// tray's panel, the agent's windows and the frames a window manager draws around them.

#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "ProcessOutcome.hpp"
#include "VelmotProcess.hpp"
#include "app/XwdImage.hpp"

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmot::desktop {

namespace fs = std::filesystem;

// How long a test waits for an event on a busy machine before it gives up.
constexpr std::chrono::seconds kPatience { 60 };

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

inline bool onPath(const std::string& tool) { return test::runShell("command -v " + tool + " >/dev/null 2>&1").status == 0; }

// The folder a person looks in for the screenshots.
inline fs::path shotsFolder()
{
    fs::path folder = fs::path(VELMOT_BUILD_DIR) / "desktop";
    fs::create_directories(folder);
    return folder;
}

inline bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

inline bool isBackground(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 12; }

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
        // A start that fails on a busy machine (a server that names a display no client reaches, a
        // tray host that never maps its panel) is made again from the server up.
        std::string failures;
        for (int attempt = 1; attempt <= kStarts; ++attempt) {
            std::string failed = start(folder, edge, root, manager);
            if (failed.empty())
                return;
            failures += "start " + std::to_string(attempt) + ": " + failed + "\n";
            stop();
        }
        throw std::runtime_error("the desktop did not come up:\n" + failures);
    }

    const std::string& display() const { return display_; }
    // This process's environment on this desktop.
    std::vector<std::string> environment() const { return test::Process::currentWith({ { "DISPLAY", display_ } }); }
    // The agent's environment on this desktop: drawn through X11, and with no session bus, so the
    // tray is the XEmbed host's.
    std::vector<std::string> agentEnvironment() const
    {
        return test::Process::currentWith({ { "DISPLAY", display_ }, { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent" } });
    }

    // A shell command line run on this desktop.
    test::ProcessOutcome run(const std::string& command) const { return test::runShell("DISPLAY=" + display_ + " " + command); }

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
    static constexpr int kStarts = 3;

    // Starts the server, then, once it answers, the window manager and the tray host; says which
    // step failed, or nothing when the desktop stands whole.
    std::string start(const fs::path& folder, const std::string& edge, Root root, Manager manager)
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("no pipe");
        // The server picks a free display and says which on fd 3.
        server_.emplace(folder, "xvfb", "Xvfb",
            std::vector<std::string> { "-displayfd", "3", "-screen", "0",
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp",
                root == Root::white ? "-wr" : "-br", "-fbdir", frameBuffer_.string() },
            test::Process::Options { test::Process::current(), pipe[1], SIGTERM });
        ::close(pipe[1]);
        std::string number;
        pollfd wait { pipe[0], POLLIN, 0 };
        char c = 0;
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline
            && ::poll(&wait, 1, 1000) >= 0) {
            if ((wait.revents & (POLLIN | POLLHUP)) == 0)
                continue;
            if (::read(pipe[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(pipe[0]);
        if (number.find('\n') == std::string::npos)
            return "Xvfb did not name its display: " + server_->err();
        display_ = ":" + number.substr(0, number.find('\n'));
        // The server answers a client on the display it named, with the screen asked for.
        std::string answer;
        auto answers = [&] {
            auto asked = run("xdotool getdisplaygeometry 2>&1");
            answer = asked.out;
            return asked.status == 0
                && asked.out.starts_with(std::to_string(kScreenWidth) + " " + std::to_string(kScreenHeight));
        };
        if (auto failed = awaited(answers); !failed.empty())
            return "the X server on " + display_ + " does not answer: " + failed + answer + "Xvfb: " + server_->err();
        if (manager == Manager::openbox) {
            manager_.emplace(folder, "openbox", "openbox", std::vector<std::string> { "--sm-disable" },
                test::Process::Options { environment(), std::nullopt, SIGTERM });
            auto announced = [this] {
                return run("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos;
            };
            if (auto failed = awaited(announced); !failed.empty())
                return "openbox on " + display_ + " did not start: " + failed + manager_->err();
        }
        tray_.emplace(folder, "trayer", "trayer",
            std::vector<std::string> { "--edge", edge, "--align", "right", "--widthtype", "request", "--height", "24",
                "--transparent", "true", "--alpha", "0", "--tint", "0xdddddd", "--SetDockType", "true" },
            test::Process::Options { environment(), std::nullopt, SIGTERM });
        // Its panel and the window that holds the tray's selection.
        if (auto failed = awaited([this] { return trayWindows().size() >= 2; }); !failed.empty())
            return "trayer on " + display_ + " did not start: " + failed + tray_->err();
        return {};
    }

    // Waits until `ready` holds, at most kPatience, or until a process of the desktop has ended:
    // one that ends will not come back, so its step fails at once. Says nothing when ready, else
    // which process ended and how, or that the time ran out.
    std::string awaited(const std::function<bool()>& ready)
    {
        std::string gone;
        auto ended = [&] {
            for (auto [name, process] : { std::pair { "Xvfb", &server_ }, { "openbox", &manager_ }, { "trayer", &tray_ } })
                if (*process)
                    if (auto status = (*process)->ended())
                        gone = std::string(name) + " ended with status " + std::to_string(*status) + "; ";
            return !gone.empty();
        };
        if (test::eventually([&] { return ended() || ready(); }, kPatience))
            return gone;
        return "nothing after " + std::to_string(kPatience.count()) + " s; ";
    }

    // Ends what a failed start left running, the tray host first, the server last.
    void stop()
    {
        tray_.reset();
        manager_.reset();
        server_.reset();
        display_.clear();
    }

    fs::path frameBuffer_;
    std::string display_;
    std::optional<test::Process> server_;
    std::optional<test::Process> manager_;
    std::optional<test::Process> tray_;
};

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
inline std::optional<Framed> framedWindowOf(const Desktop& desktop, const std::string& id)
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
inline std::optional<Framed> framedWindow(const Desktop& desktop, const std::string& title)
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
inline QImage pictureOf(const Desktop& desktop, const fs::path& folder, const std::string& id)
{
    auto file = folder / "window.xwd";
    if (desktop.run("xwd -id " + id + " -silent -out '" + file.string() + "'").status != 0)
        return {};
    return test::readXwd(file);
}

// The visible dialog titled `title`; nothing while there is none. Qt names a window without a
// title of its own after the application (the tray's menu as it pops up, the tray's icon): only
// the dialog is of the dialog's type.
inline std::optional<Framed> dialogTitled(const Desktop& desktop, const std::string& title)
{
    std::istringstream ids(desktop.run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").out);
    for (std::string id; ids >> id;)
        if (desktop.run("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null").out.find("_NET_WM_WINDOW_TYPE_DIALOG")
            != std::string::npos)
            return framedWindowOf(desktop, id);
    return std::nullopt;
}

// The window `find` gives once it stands still: the same place, frame and picture twice in a row
// (and, with `framed`, in a window manager's frame). Nothing when it never does.
inline std::optional<Framed> settled(
    const Desktop& desktop, const fs::path& folder, const std::function<std::optional<Framed>()>& find, bool framed)
{
    std::optional<Framed> seen;
    QImage picture;
    bool still = test::eventually(
        [&] {
            auto now = find();
            QImage shot = now ? pictureOf(desktop, folder, now->id) : QImage();
            bool same = now && seen && *now == *seen && !shot.isNull() && shot == picture;
            seen = now;
            picture = shot;
            return same && (!framed || !now->frame.isNull());
        },
        kPatience);
    return still ? seen : std::nullopt;
}

// The window titled `title` once it stands still.
inline std::optional<Framed> settledWindow(const Desktop& desktop, const fs::path& folder, const std::string& title, bool framed)
{
    return settled(desktop, folder, [&] { return framedWindow(desktop, title); }, framed);
}

// The screen's picture of `window` with its frame and a little of what lies around it, as
// <build>/desktop/<name>.png.
inline void keepScreenOf(const Desktop& desktop, const Framed& window, const std::string& name)
{
    QImage screen = desktop.frameBuffer();
    screen.copy(window.outer().adjusted(-8, -8, 8, 8) & screen.rect())
        .save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
}

// The tray host's panel once the agent's icon is drawn in it; an empty rectangle if it never is.
inline QRect panelWithIcon(const Desktop& desktop, const fs::path& folder)
{
    QRect panel;
    bool drawn = test::eventually(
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
        kPatience);
    return drawn ? panel : QRect();
}

// The agent's visible top-level windows at least `size` large, as the X server places them.
inline std::vector<QRect> windowsOf(const Desktop& desktop, pid_t pid, QSize size)
{
    std::istringstream ids(desktop.run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").out);
    std::vector<QRect> found;
    for (std::string id; ids >> id;)
        if (QRect window = desktop.geometry(id); window.width() >= size.width() && window.height() >= size.height())
            found.push_back(window);
    return found;
}

// The agent's open menu: its visible window of a menu's size that no window manager may frame (as
// a popup is); an empty rectangle while there is none.
inline QRect popupMenuOf(const Desktop& desktop, pid_t pid)
{
    std::istringstream ids(desktop.run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").out);
    for (std::string id; ids >> id;) {
        QRect window = desktop.geometry(id);
        if (window.width() >= 344 && window.height() >= 200
            && desktop.run("xwininfo -id " + id + " 2>/dev/null").out.find("Override Redirect State: yes") != std::string::npos)
            return window;
    }
    return {};
}

// Clicks the icon in `panel` until `menu` finds the agent's menu open (a click the loaded
// machine's tray host drops leaves the screen as it was); an empty rectangle if it never opens.
inline QRect openTheMenu(const Desktop& desktop, QRect panel, const std::function<QRect()>& menu)
{
    QRect open;
    for (int click = 0; click < 4 && open.isNull(); ++click) {
        desktop.run("xdotool mousemove " + std::to_string(panel.center().x()) + " " + std::to_string(panel.center().y()) + " click 1");
        test::eventually([&] { return !(open = menu()).isNull(); }, std::chrono::seconds(20));
    }
    return open;
}

// The id of the window that has the keyboard, as xdotool writes it; empty when none has.
inline std::string keyboardWindow(const Desktop& desktop)
{
    std::string focused;
    std::istringstream(desktop.run("xdotool getwindowfocus 2>/dev/null").out) >> focused;
    return focused;
}

inline void click(const Desktop& desktop, QPoint at)
{
    desktop.run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

} // namespace velmot::desktop
