#pragma once

#include "text/FileHelpers.hpp"
#include "velmot/platform/posix/AgentLock.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace velmot::test {

namespace fs = std::filesystem;

// `velmot` started as a process of its own in the test's home, its output kept in files.
class Velmot {
public:
    Velmot(const fs::path& folder, std::string name, std::vector<std::string> args)
        : out_(folder / (name + ".out"))
        , err_(folder / (name + ".err"))
    {
        std::vector<std::string> argv { VELMOT_BINARY };
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int failed = posix_spawn(&pid_, VELMOT_BINARY, &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            throw std::runtime_error("could not start velmot");
    }
    ~Velmot()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal for a killed process). Waits in real time, at most
    // `patience`; a process still running then is killed and reads as −1.
    int wait(std::chrono::seconds patience = std::chrono::seconds(120))
    {
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + patience;;) {
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                waited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return testing::contents(out_); }
    std::string err() const { return testing::contents(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

// Waits (real time: another process is starting) until the agent lock names `pid`.
inline bool lockHeldBy(pid_t pid)
{
    platform::posix::AgentLock lock;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < deadline;) {
        if (lock.holder() == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace velmot::test
