/*
 * Decides whether the process runs with a display or headless, and words the log line that says
 * so. The environment's values feed the choice, which runs the probe only when the offscreen
 * plugin is not named and a display variable is set. The probe forks a child that opens Qt and
 * reports through a pipe; the parent reads until end of file or a deadline, then reaps the child.
 * Exit status and the text read together make the result.
 */
#include "velmot/app/ApplicationChoice.hpp"

#include "velmot/platform/Environment.hpp"

#include <QGuiApplication>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmot {

namespace {

// The child writes this prefix and the parent searches for it, so both sides must keep using the
// one constant.
constexpr std::string_view kOpened = "opened ";
constexpr auto kProbePatience = std::chrono::seconds(20);

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// The plugin's name in QT_QPA_PLATFORM ("offscreen" of "offscreen:fontengine=freetype").
std::string pluginName(const std::optional<std::string>& value)
{
    if (!value)
        return {};
    // Without a colon, find gives npos and substr returns the whole value.
    return value->substr(0, value->find(':'));
}

// The child of probe(): writes the platform plugin's complaints, then "opened <name>", to fd 1.
[[noreturn]] void openInChild()
{
    // A plugin that aborts would otherwise leave a core file for what is an ordinary "no".
    rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    // Messages from the qt.qpa categories pass at any severity, others only when critical or
    // fatal. A fatal one ends the child here with status 1, before Qt can abort.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        std::string_view category = context.category ? context.category : "";
        if (type == QtFatalMsg || type == QtCriticalMsg || category.starts_with("qt.qpa")) {
            auto line = text.toStdString() + "\n";
            [[maybe_unused]] auto written = ::write(1, line.data(), line.size());
        }
        if (type == QtFatalMsg)
            ::_exit(1);
    });
    // QGuiApplication keeps a reference to argc and the argv pointer, so both must stay valid as
    // long as it lives.
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    QGuiApplication application(argc, argv);
    auto line = std::string(kOpened) + QGuiApplication::platformName().toStdString() + "\n";
    // The _exit that follows skips destructors and exit handlers, so state copied from the parent
    // by fork is not flushed or torn down twice.
    [[maybe_unused]] auto written = ::write(1, line.data(), line.size());
    ::_exit(0);
}

// The first line of `text` that is not blank.
std::string firstLine(const std::string& text)
{
    size_t start = 0;
    // For "\n  \nabc" the passes see "", then "  ", then "abc", which is returned; text with only
    // blank lines gives an empty string.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find_first_not_of(" \t") != std::string::npos)
            return line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

} // namespace

DisplayFacts DisplayFacts::ofThisProcess()
{
    using platform::Environment::get;
    return { get("DISPLAY"), get("WAYLAND_DISPLAY"), get("QT_QPA_PLATFORM") };
}

ApplicationChoice ApplicationChoice::choose(const DisplayFacts& facts, const std::function<DisplayProbe()>& probe, bool overlay)
{
    // Without the overlay (`--no-overlay`) only the menu is there to be shown.
    const std::string what = overlay ? "the menu and the overlay are" : "the menu is";
    const std::string notShown = " — " + what + " not shown";
    if (pluginName(facts.qtPlatform) == "offscreen")
        return { Kind::desktop, "display: offscreen — " + what + " drawn but not shown", {} };
    // The bare reason is kept in `why`, while `line` wraps it, as in "no display: neither DISPLAY
    // nor WAYLAND_DISPLAY is set — the menu is not shown".
    auto headless = [&](const std::string& why) { return ApplicationChoice { Kind::headless, "no display: " + why + notShown, why }; };
    if (!present(facts.display) && !present(facts.waylandDisplay))
        return headless("neither DISPLAY nor WAYLAND_DISPLAY is set");
    auto opened = probe();
    if (!opened.opened)
        return headless(opened.detail.empty() ? std::string("the display could not be opened") : opened.detail);
    return { Kind::desktop, "display: " + opened.detail + " — " + what + " shown" + (overlay ? "" : ", the overlay is off"), {} };
}

DisplayProbe ApplicationChoice::probe()
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return { false, "the display could not be tried" };
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return { false, "the display could not be tried" };
    }
    if (child == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], 1);
        ::dup2(pipe[1], 2);
        openInChild();
    }
    ::close(pipe[1]);

    // The parent's copy of the write end is closed by now; while it stayed open, read could never
    // report end of file.
    std::string said;
    bool answered = true;
    // Fixed once, so neither partial output nor an interrupted call extends the wait.
    auto deadline = std::chrono::steady_clock::now() + kProbePatience;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            answered = false;
            break;
        }
        pollfd wait { pipe[0], POLLIN, 0 };
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            answered = false;
            break;
        }
        char buffer[512];
        ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    // The kill must come before waitpid, which would otherwise block on a child that hangs.
    if (!answered)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!answered)
        return { false, "the display did not answer" };

    bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    auto opened = said.rfind(kOpened);
    // The last match must begin a line. In "warn\nopened xcb\n" it is at 5, after a newline, and
    // the text from 12 on gives "xcb".
    if (exited && opened != std::string::npos && (opened == 0 || said[opened - 1] == '\n'))
        return { true, firstLine(said.substr(opened + kOpened.size())) };
    // This may be empty when the child said nothing; choose() then supplies its own wording.
    return { false, firstLine(said) };
}

} // namespace velmot
