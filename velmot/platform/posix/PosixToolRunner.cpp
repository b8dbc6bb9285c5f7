/*
 * Starts programs with posix_spawn and collects their output and exit status. Both run and spawn
 * go through start, which sets up the pipes and returns a PosixChild owning the read ends and the
 * duty to reap the process. run then drains the pipes before it waits, while spawn leaves both
 * steps to the caller. A PosixChild has no lock, so calls on one child must not overlap.
 */
#include "velmot/platform/posix/PosixToolRunner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmot::platform {

namespace {

// Sets the descriptor to -1 after closing, so a second call does nothing and cannot close a number
// the system has since given to another file.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGTERM, which is 15, gives
// 143.
int32_t statusOf(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, int outFd, int errFd)
        : pid_(pid)
        , out_(outFd)
        , err_(errFd)
    {
    }
    ~PosixChild() override
    {
        closeFd(out_);
        closeFd(err_);
        // A child nobody waited for would stay a zombie. The detached thread reaps it without
        // holding up the destructor, and takes a copy of the pid because this object is gone by
        // then.
        if (!reaped_) {
            pid_t pid = pid_;
            std::thread([pid] {
                int raw = 0;
                while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }

    Pid pid() const override { return pid_; }

    bool running() override
    {
        if (reaped_)
            return false;
        int raw = 0;
        pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        // waitpid hands out an exit status once, so it is kept here for a later wait().
        if (got == pid_) {
            reaped_ = true;
            status_ = statusOf(raw);
            return false;
        }
        return got == 0;
    }

    int32_t wait() override
    {
        if (reaped_)
            return status_;
        int raw = 0;
        pid_t got;
        while ((got = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = got == pid_ ? statusOf(raw) : -1;
        return status_;
    }

    void terminate() override
    {
        // Once reaped, the pid may belong to another process, so no signal is sent.
        if (!reaped_)
            ::kill(pid_, SIGTERM);
    }

    std::string readOut() override
    {
        std::string text;
        // Reads until both pipes end, so this blocks while the tool holds either open. What came
        // on the error pipe is kept in errText_ for takeErr.
        drain(out_, err_, text, errText_);
        return text;
    }

    // Reads both pipes together, so a tool that fills one while we wait on the other cannot stall.
    static void drain(int& outFd, int& errFd, std::string& out, std::string& err)
    {
        char buffer[4096];
        while (outFd >= 0 || errFd >= 0) {
            pollfd fds[2];
            nfds_t count = 0;
            int* owners[2];
            // Only open descriptors are polled. owners maps each slot back to its variable, since
            // slot 0 is the error pipe once the output pipe has closed.
            for (int* fd : { &outFd, &errFd })
                if (*fd >= 0) {
                    fds[count] = { *fd, POLLIN, 0 };
                    owners[count++] = fd;
                }
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (nfds_t i = 0; i < count; ++i) {
                if (!fds[i].revents)
                    continue;
                ssize_t n = ::read(*owners[i], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero means that every writer has closed the pipe; an error ends this pipe too,
                // and the other goes on.
                if (n <= 0) {
                    closeFd(*owners[i]);
                    continue;
                }
                (owners[i] == &outFd ? out : err).append(buffer, static_cast<size_t>(n));
            }
        }
        closeFd(outFd);
        closeFd(errFd);
    }

    std::string takeErr(std::string& out)
    {
        drain(out_, err_, out, errText_);
        return std::move(errText_);
    }

private:
    pid_t pid_;
    int out_;
    int err_;
    bool reaped_ = false;
    int32_t status_ = -1;
    std::string errText_;
};

Result<std::unique_ptr<PosixChild>, std::string> start(const std::filesystem::path& exe,
    const std::vector<std::string>& args, Stdio out, Stdio err)
{
    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };
    auto closeAll = [&] {
        for (int* fd : { &outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1] })
            closeFd(*fd);
    };
    if ((out == Stdio::pipe && ::pipe2(outPipe, O_CLOEXEC) != 0)
        || (err == Stdio::pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // The message is taken before closeAll, whose close calls may change errno.
        std::string why = std::strerror(errno);
        closeAll();
        return failure(why);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its input from /dev/null, so it meets end of file at once instead of taking
    // this process's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == Stdio::pipe)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // dup2 gives the child a copy without the close-on-exec flag, while the pipe ends themselves
    // close when the program starts.
    if (err == Stdio::pipe)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argvText;
    argvText.push_back(exe.string());
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argvText, which must be complete before this loop and unchanged until
    // posix_spawn returns: growing it could move the strings.
    for (auto& arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int code = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or drain would never see end of file.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    // posix_spawn returns its error code directly, so errno is not consulted.
    if (code != 0) {
        closeAll();
        return failure(std::string("could not start ") + exe.string() + ": " + std::strerror(code));
    }
    return std::make_unique<PosixChild>(pid, outPipe[0], errPipe[0]);
}

} // namespace

ToolResult PosixToolRunner::run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
    Stdio err)
{
    auto started = start(exe, args, out, err);
    if (!started)
        return { -1, "", started.error() };
    auto child = started.take();
    ToolResult result;
    // Draining comes before waiting: a tool that fills a pipe blocks until someone reads, and
    // would never exit. A stream that is not piped has descriptor -1 and yields empty text.
    result.err = child->takeErr(result.out);
    result.status = child->wait();
    return result;
}

Result<std::unique_ptr<Child>, std::string> PosixToolRunner::spawn(const std::filesystem::path& exe,
    const std::vector<std::string>& args, Stdio out, Stdio err)
{
    auto started = start(exe, args, out, err);
    if (!started)
        return failure(started.error());
    return std::unique_ptr<Child>(started.take());
}

bool PosixToolRunner::isExecutable(const std::filesystem::path& path)
{
    std::error_code ec;
    // The regular file test is needed because a directory passes X_OK when it may be searched.
    // With the error code, a missing path gives false instead of an exception.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace velmot::platform
