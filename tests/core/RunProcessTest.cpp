/*
 * Starts the built program as separate processes to check what needs a real one: the agent lock
 * between two processes, signals, exit statuses and the text left on the streams. `Velmot` spawns
 * a process and sends its output to files in the test's home, which can be read while it runs. A
 * test waits for the lock to name the child before it sends a signal or starts a rival, because
 * until then the child may still be starting up.
 */
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "text/FileHelpers.hpp"

#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `velmot` started as a process of its own in the test's home, its output kept in files.
class Velmot {
public:
    // Throws if the process cannot be started. A name used again in the same folder overwrites the
    // earlier output, as the loop over `run` does.
    Velmot(const fs::path& folder, std::string name, std::vector<std::string> args)
        : out_(folder / (name + ".out"))
        , err_(folder / (name + ".err"))
    {
        std::vector<std::string> argv { VELMOT_BINARY };
        argv.insert(argv.end(), args.begin(), args.end());
        // These point into the strings of `argv`, so they are taken only once `argv` is complete;
        // growing it afterwards could move the strings.
        std::vector<char*> pointers;
        for (auto& arg : argv)
            pointers.push_back(arg.data());
        // `posix_spawn` finds the end of the arguments by this null pointer.
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The result is an error number, 0 for success. The child gets this process's environment,
        // and so the same HOME.
        int failed = posix_spawn(&pid_, VELMOT_BINARY, &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            throw std::runtime_error("could not start velmot");
    }
    ~Velmot()
    {
        // Ends a child left running by a failed assertion. After `wait()` the pid may belong to
        // another process, so it must not be signalled again.
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // Call it once: the child is gone afterwards and a second call would have no status to read.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        // Death by a signal is told from a normal exit as shells do it: SIGTERM, 15, gives 143.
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
bool lockHeldBy(pid_t pid)
{
    // Only asked who holds it; it is not taken here, which would keep the child from becoming the
    // agent.
    platform::posix::AgentLock lock;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (lock.holder() == pid)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The home outlives the `Velmot` objects local to a test, so a leftover child is killed before its
// folder goes away.
class RunProcessTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home_;
};

TEST_F(RunProcessTest, anUnknownHotkeyEndsTheProcessWithItsTwoLines)
{
    // Named or not, run is the command.
    for (auto args : { std::vector<std::string> { "run", "--hotkey", "hyper" }, std::vector<std::string> { "--hotkey", "hyper" } }) {
        SCOPED_TRACE(args.size());
        Velmot run(home_.path(), "run", args);
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.out(), "");
        EXPECT_EQ(run.err(),
            "unknown hotkey: hyper\nchoose one of: " + Hotkey::names() + " — or record any key in Velmot ▸ Dictation\n");
    }
}

TEST_F(RunProcessTest, aSecondAgentInTheSameHomeLeavesTheFirstAlone)
{
    Velmot first(home_.path(), "first", { "run", "--skip-doctor" });
    // Without this wait the second process could take the lock first, and the roles would be
    // swapped.
    ASSERT_TRUE(lockHeldBy(first.pid())) << first.err();

    Velmot second(home_.path(), "second", {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.err(), "velmot is already running (pid " + std::to_string(first.pid()) + ") — leaving it alone\n");

    ::kill(first.pid(), SIGTERM);
    // Waiting here also makes sure that the lock is free before the third process starts.
    EXPECT_EQ(first.wait(), 0);
    EXPECT_THAT(first.err(), ::testing::HasSubstr("\nshutting down\n"));

    // With the first gone, the next one is the agent.
    Velmot third(home_.path(), "third", { "run" });
    ASSERT_TRUE(lockHeldBy(third.pid())) << third.err();
    ::kill(third.pid(), SIGINT);
    EXPECT_EQ(third.wait(), 0);
}

// The simulated machine's scenario of this home: the microphone access refused, and the
// microphone hearing a file.
TEST_F(RunProcessTest, anAgentOnAScenarioEndsWithZeroOnSigtermAndASecondSigintDoesNotKillIt)
{
    auto simdir = home_.path() / ".local/state/velmot-sim";
    fs::create_directories(simdir);
    // Written before the agent starts, since the launch reads it. The `person` key is one this
    // reader has no use for.
    testing::writeFile(simdir / "scenario.json",
        R"({"permissions": {"microphone": "denied"}, "apps": [{"name": "Pad", "window": "notes"}],
            "devices": [{"name": "Desk Mic", "transport": "usb"}], "person": {"ignored": "by this reader"}})");

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    ASSERT_TRUE(lockHeldBy(agent.pid())) << agent.err();
    // The summary is the last line of the launch.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         agent.err().find("^C to quit") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ::kill(agent.pid(), SIGTERM);
    ::kill(agent.pid(), SIGINT);
    // Both signals were sent without a pause. Had the SIGINT, 2, killed the process during its
    // shutdown, this would be 130.
    EXPECT_EQ(agent.wait(), 0);
    auto err = agent.err();
    EXPECT_THAT(err, ::testing::HasSubstr("microphone not granted — every take will capture silence\n"));
    EXPECT_THAT(err, ::testing::HasSubstr("listening on fn hold · default mic"));
    EXPECT_THAT(err, ::testing::HasSubstr("\nshutting down\n"));
    // The extra key in the scenario must be passed over without a word.
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("scenario")));
}

TEST_F(RunProcessTest, aScenarioThatCannotBeCarriedOutEndsTheLaunchWithOneLine)
{
    auto simdir = home_.path() / ".local/state/velmot-sim";
    fs::create_directories(simdir);
    testing::writeFile(simdir / "scenario.json", R"({"microphone": "missing.wav"})");

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 1);
    auto err = agent.err();
    // One newline means one line: the reason alone, with no launch text around it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("missing.wav"));
    // The failed launch must leave no holder behind, or the next agent would think one is running.
    EXPECT_FALSE(platform::posix::AgentLock().holder().has_value());
}

} // namespace
} // namespace velmot
