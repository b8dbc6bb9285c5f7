/*
 * Answers questions about applications from the table in SimApps and logs what the program asks
 * for, so that it can be read back later. Opening and recycling consult the injected faults first.
 * Effects beyond the logs are moving the front in the table, moving an item to the Trash and
 * handing a target to the desktop opener. No lock guards the logs, which is why calls stay on the
 * main sequence, and the outcome of recycling is posted to the run loop.
 */
#include "velmot/platform/sim/SimWorkspace.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/Trash.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

RunningApp running(const SimApp& app) { return { app.pid, app.bundleId, app.name, app.bundlePath, app.terminated }; }

// The pid written in the agent lock while another open of it holds the lock; nothing when the
// file is missing, free or holds no number.
std::optional<Pid> agentLockHolder()
{
    fs::path lock = Environment::home() / "Library/Caches/velmot/agent.lock";
    // Without blocking: a FIFO in the lock's place holds no lock and names nobody.
    int fd = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<Pid> holder;
    // A flock belongs to the open file description, so a lock taken through another open makes
    // this fail with EWOULDBLOCK even when this same process holds it. If the shared lock is
    // granted, nobody held it exclusively, and closing the descriptor gives it back.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char text[32];
        ssize_t n = ::read(fd, text, sizeof text);
        Pid pid = 0;
        if (n > 0) {
            std::string_view digits(text, static_cast<size_t>(n));
            // Cutting at the first non-digit turns "4321\n" into 4321 and "-5" into an empty text,
            // which from_chars rejects; without the cut from_chars would accept the minus sign. A
            // number too large for Pid names no holder either.
            digits = digits.substr(0, digits.find_first_not_of("0123456789"));
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (error == std::errc() && end != digits.data() && pid > 0)
                holder = pid;
        }
    }
    ::close(fd);
    return holder;
}

} // namespace

SimWorkspace::SimWorkspace(SimApps& apps, const Clock& clock, RunLoop& loop)
    : apps_(apps)
    , clock_(clock)
    , loop_(loop)
{
}

std::vector<Pid> SimWorkspace::runningApplications(std::string_view bundleId)
{
    std::vector<Pid> pids;
    for (const auto& app : apps_.all())
        if (!app.terminated && app.bundleId == bundleId)
            pids.push_back(app.pid);
    // The holder may be a process the table does not list, so it is appended only when its pid is
    // not there yet.
    if (bundleId == SimApps::kOwnBundleId) {
        auto holder = agentLockHolder();
        if (holder && std::find(pids.begin(), pids.end(), *holder) == pids.end())
            pids.push_back(*holder);
    }
    return pids;
}

std::optional<RunningApp> SimWorkspace::app(Pid pid)
{
    // A terminated application is still returned, with its flag set; runningApplications leaves it
    // out.
    if (const SimApp* known = apps_.find(pid))
        return running(*known);
    return std::nullopt;
}

std::optional<RunningApp> SimWorkspace::frontmost()
{
    auto pid = apps_.frontmostPid();
    return pid ? app(*pid) : std::nullopt;
}

bool SimWorkspace::activate(Pid pid)
{
    // Logged before the checks, so refused requests are in the log too.
    activations_.push_back(pid);
    const SimApp* known = apps_.find(pid);
    if (!known || known->terminated)
        return false;
    if (!activationLags_)
        apps_.frontmost(pid);
    return true;
}

void SimWorkspace::yieldActivation(Pid to) { yields_.push_back(to); }

bool SimWorkspace::open(std::string_view url)
{
    // An injected fault returns before the log is touched, so opened() lists only the requests
    // that succeeded.
    if (faults_.check(Op::open))
        return false;
    opened_.emplace_back(url);
    if (opener_) {
        if (url.starts_with("file://"))
            opener_(std::string(url.substr(7)));
        else if (url.starts_with("https://") || url.starts_with("http://"))
            opener_(std::string(url));
    }
    return true;
}

void SimWorkspace::revealInFileViewer(std::vector<fs::path> paths)
{
    // A desktop's file viewer is told folders, not items to select: it shows the first item's.
    if (opener_ && !paths.empty() && paths.front().is_absolute())
        opener_(paths.front().parent_path().string());
    // Moves the list away, so it has to come after the opener has read the first path.
    revealed_.push_back(std::move(paths));
}

void SimWorkspace::recycle(fs::path path, std::function<void(std::optional<Error>)> done)
{
    // An injected fault skips the move and leaves the item where it is. Either way `done` runs
    // from the loop, not inside this call.
    std::optional<Error> failure;
    if (auto code = faults_.check(Op::recycle)) {
        failure = PosixError("trash " + path.string(), *code);
    } else {
        try {
            posix::moveToTrash(path);
            recycled_.push_back(path);
        } catch (const std::exception& error) {
            failure = Error(error.what());
        }
    }
    // The system answers later, on the main queue.
    loop_.post([done = std::move(done), failure = std::move(failure)] { done(failure); });
}

void SimWorkspace::announce(std::string text, int priority)
{
    announcements_.push_back({ std::move(text), priority, clock_.uptime() });
}

} // namespace velmot::platform::sim
