#pragma once

#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/posix/AgentLock.hpp"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmot::test {

namespace fs = std::filesystem;

// A program started as a process of its own (found on PATH), its output kept in files. A process
// still running when the object goes gets `endSignal`, then, when it has not ended 10 s later,
// SIGKILL; either way it is reaped. A test process that ends without its destructors (a signal
// from outside, ctest's time-out) takes its processes with it: each gets `endSignal` then.
class Process {
public:
    struct Options {
        std::vector<std::string> environment = current(); // "NAME=value" entries
        std::optional<int> fd3; // a descriptor the process gets as its fd 3
        int endSignal = SIGKILL;
    };

    Process(const fs::path& folder, std::string name, std::string program, std::vector<std::string> args)
        : Process(folder, std::move(name), std::move(program), std::move(args), Options {})
    {
    }
    Process(const fs::path& folder, std::string name, std::string program, std::vector<std::string> args, Options options)
        : out_(folder / (name + ".out"))
        , err_(folder / (name + ".err"))
        , endSignal_(options.endSignal)
    {
        std::vector<std::string> argv { program };
        argv.insert(argv.end(), args.begin(), args.end());
        auto pointers = cStrings(argv);
        auto environment = cStrings(options.environment);
        // Everything the child needs is made before the fork: after it, only calls that are safe
        // in a copy of a threaded process. The pipe closes on a successful exec; an errno on it
        // says the exec failed.
        int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int status[2] = { -1, -1 };
        if (out < 0 || err < 0 || ::pipe2(status, O_CLOEXEC) != 0) {
            for (int fd : { out, err, status[0], status[1] })
                if (fd >= 0)
                    ::close(fd);
            throw std::runtime_error("could not start " + program);
        }
        pid_t parent = ::getpid();
        int endSignal = endSignal_;
        int fd3 = options.fd3.value_or(-1);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, endSignal);
            // The test may have ended between the fork and the line above.
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (fd3 >= 0)
                ::dup2(fd3, 3);
            ::execvpe(pointers[0], pointers.data(), environment.data());
            int error = errno;
            [[maybe_unused]] auto written = ::write(status[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        ::close(status[1]);
        int error = 0;
        ssize_t got = -1;
        if (pid_ > 0)
            do
                got = ::read(status[0], &error, sizeof error);
            while (got < 0 && errno == EINTR);
        ::close(status[0]);
        if (pid_ < 0)
            throw std::runtime_error("could not start " + program);
        if (got > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("could not start " + program);
        }
    }
    ~Process()
    {
        if (pid_ <= 0 || waited_)
            return;
        ::kill(pid_, endSignal_);
        if (endSignal_ != SIGKILL && wait(std::chrono::seconds(10)) >= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal for a killed process). Waits in real time, at most
    // `patience`; a process still running then is killed and reads as −1.
    int wait(std::chrono::seconds patience = std::chrono::seconds(120))
    {
        for (auto deadline = std::chrono::steady_clock::now() + patience;;) {
            if (auto status = ended())
                return *status;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                waited_ = true;
                status_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The exit status once the process has ended (as wait() gives it), without waiting; nothing
    // while it runs.
    std::optional<int> ended()
    {
        if (waited_)
            return status_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return std::nullopt;
        waited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    std::string out() const { return testing::contents(out_); }
    std::string err() const { return testing::contents(err_); }

    // This process's environment.
    static std::vector<std::string> current()
    {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry)
            entries.emplace_back(*entry);
        return entries;
    }
    // This process's environment with `changes`: a value sets the variable, nothing removes it.
    static std::vector<std::string> currentWith(const std::map<std::string, std::optional<std::string>>& changes)
    {
        std::vector<std::string> entries;
        for (const auto& entry : current())
            if (!changes.contains(entry.substr(0, entry.find('='))))
                entries.push_back(entry);
        for (const auto& [name, value] : changes)
            if (value)
                entries.push_back(name + "=" + *value);
        return entries;
    }

private:
    static std::vector<char*> cStrings(std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& string : strings)
            pointers.push_back(string.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    fs::path out_, err_;
    pid_t pid_ = -1;
    int endSignal_;
    bool waited_ = false;
    int status_ = -1;
};

// `velmot` started as a process of its own in the test's home, its output kept in files.
class Velmot : public Process {
public:
    Velmot(const fs::path& folder, std::string name, std::vector<std::string> args,
        std::vector<std::string> environment = current())
        : Process(folder, std::move(name), VELMOT_BINARY, std::move(args), { std::move(environment), std::nullopt, SIGKILL })
    {
    }
};

// Waits (real time: another process is starting) until the agent lock names `pid`.
inline bool lockHeldBy(pid_t pid)
{
    platform::posix::AgentLock lock;
    return eventually([&] { return lock.holder() == pid; });
}

} // namespace velmot::test
