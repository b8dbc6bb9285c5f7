#include "velmot/platform/posix/AgentLock.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmot::platform::posix {

namespace fs = std::filesystem;

namespace {

// A holder writes its id right after it takes the lock; a reader that comes in between waits
// this long, at most, for it.
constexpr int kReadTries = 50;
constexpr std::chrono::milliseconds kReadPause { 10 };

std::optional<Pid> readPid(int fd)
{
    char buffer[32];
    auto length = ::pread(fd, buffer, sizeof buffer, 0);
    if (length <= 0)
        return std::nullopt;
    std::string_view text(buffer, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    Pid pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Whatever sits in the lock's place that is no regular file (a FIFO, a device, a socket) can
// hold no lock: it is opened without blocking and refused.
class LockCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "agent lock"; }
    std::string message(int) const override { return "not a regular file"; }
};

std::error_code notARegularFile()
{
    static const LockCategory category;
    return { 1, category };
}

int openRegular(const fs::path& file, int flags, std::error_code& failure)
{
    int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int error = errno;
        // A link or a folder in the lock's place is named for what it is not, not by the
        // system's text for the refused open ("Too many levels of symbolic links").
        struct stat own {};
        bool elsewhere = (error == ELOOP || error == EISDIR) && ::lstat(file.c_str(), &own) == 0 && !S_ISREG(own.st_mode);
        failure = elsewhere ? notARegularFile() : std::error_code(error, std::generic_category());
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = S_ISREG(info.st_mode) ? std::error_code(errno, std::generic_category()) : notARegularFile();
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

fs::path AgentLock::standardPath() { return Environment::home() / "Library" / "Caches" / "velmot" / "agent.lock"; }

AgentLock::AgentLock(fs::path file)
    : file_(std::move(file))
{
}

AgentLock::~AgentLock() { release(); }

AgentLock::Taken AgentLock::take(Pid pid)
{
    if (held())
        return Taken::yes;
    failure_.clear();
    auto failed = [this](int error) {
        failure_ = std::error_code(error, std::generic_category());
        return Taken::failed;
    };
    if (auto error = FileFaults::check(file_, FileOp::lock))
        return *error == EWOULDBLOCK ? Taken::busy : failed(*error);
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    int fd = openRegular(file_, O_RDWR | O_CREAT, failure_);
    if (fd < 0)
        return Taken::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Taken::busy : failed(error);
    }
    auto text = std::to_string(pid) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // Held but unreadable to others: they would take this agent for none. Let it go.
        int error = errno;
        ::close(fd);
        return failed(error == 0 ? EIO : error);
    }
    fd_ = fd;
    pid_ = pid;
    return Taken::yes;
}

void AgentLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

std::optional<Pid> AgentLock::holder() const
{
    if (held())
        return pid_;
    if (FileFaults::check(file_, FileOp::read))
        return std::nullopt;
    std::error_code ignored;
    int fd = openRegular(file_, O_RDONLY, ignored);
    if (fd < 0)
        return std::nullopt;
    std::optional<Pid> pid;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN); // free: whatever id is inside is left from an agent that ended
    } else if (errno == EWOULDBLOCK) {
        for (int tries = 0; tries < kReadTries && !(pid = readPid(fd)); ++tries)
            std::this_thread::sleep_for(kReadPause);
    }
    ::close(fd);
    return pid;
}

} // namespace velmot::platform::posix
