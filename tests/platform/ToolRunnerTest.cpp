/*
 * Tests the POSIX tool runner with real programs, then the simulated runner, which answers some
 * tools itself. `run` returns the status and output together, while `spawn` hands back a child to
 * read from and wait for. A status of -1 means the tool never started, 128 plus a signal number
 * means a signal ended it, and other values are its exit code.
 */
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

TEST(ToolRunnerTest, aRealChildsOutputAndStatus)
{
    PosixToolRunner runner;
    auto result = runner.run("/bin/sh", { "-c", "printf 'out\\n'; printf 'err' >&2; exit 3" }, Stdio::pipe, Stdio::pipe);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err");

    // `$$` is the shell's own pid, so the shell ends itself with SIGTERM, signal 15, giving 143.
    auto quiet = runner.run("/bin/sh", { "-c", "echo hidden; kill -TERM $$" }, Stdio::null, Stdio::null);
    EXPECT_EQ(quiet.status, 128 + 15);
    EXPECT_EQ(quiet.out, "");

    // Much more output than a pipe holds, on both pipes, does not stall.
    auto big = runner.run("/bin/sh", { "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2" },
        Stdio::pipe, Stdio::pipe);
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.out.size(), 200000u);
    EXPECT_EQ(big.err.size(), 200000u);
}

TEST(ToolRunnerTest, aToolThatCannotStart)
{
    PosixToolRunner runner;
    auto result = runner.run("/nonexistent/tool", {}, Stdio::pipe, Stdio::pipe);
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.err.find("/nonexistent/tool"), std::string::npos);
    EXPECT_NE(result.err.find("No such file"), std::string::npos);
    // `spawn` has no status to return for a failed start, so the reason comes back as an error in
    // place of the child.
    auto spawned = runner.spawn("/nonexistent/tool", {}, Stdio::null, Stdio::null);
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().find("No such file"), std::string::npos);
    EXPECT_FALSE(runner.isExecutable("/nonexistent/tool"));
    EXPECT_TRUE(runner.isExecutable("/bin/sh"));
}

TEST(ToolRunnerTest, aSpawnedChildIsWaitedForByItsPid)
{
    PosixToolRunner runner;
    auto spawned = runner.spawn("/bin/sh", { "-c", "echo hi; exit 4" }, Stdio::pipe, Stdio::null);
    ASSERT_TRUE(spawned);
    auto child = spawned.take();
    EXPECT_GT(child->pid(), 0);
    // Output is read before the wait, since a child blocked on a full pipe would never exit.
    EXPECT_EQ(child->readOut(), "hi\n");
    EXPECT_EQ(child->wait(), 4);
    EXPECT_FALSE(child->running());

    // Sleeps long enough to be still running at the check; the 143 from `wait` shows that the
    // signal ended it, not the 30 seconds.
    auto sleeper = runner.spawn("/bin/sleep", { "30" }, Stdio::null, Stdio::null).take();
    EXPECT_TRUE(sleeper->running());
    sleeper->terminate();
    EXPECT_EQ(sleeper->wait(), 128 + 15);
}

TEST(ToolRunnerTest, theSimulatedMacServesItsToolsInProcess)
{
    sim::SimToolRunner runner;
    auto shown = runner.run("/usr/bin/osascript",
        { "-e", R"(display notification "a \"b\" c\\d" with title "T \\ \"x\"")" }, Stdio::pipe, Stdio::pipe);
    EXPECT_EQ(shown.status, 0);
    // The banner holds the title first, then the text, with the script's escapes undone: `c\\d`
    // becomes `c\d`.
    EXPECT_EQ(runner.scriptBanners(), (std::vector<sim::SimToolRunner::ScriptBanner> { { R"(T \ "x")", R"(a "b" c\d)" } }));
    EXPECT_EQ(runner.run("/usr/bin/osascript", { "-e", "beep" }, Stdio::pipe, Stdio::pipe).status, 1);

    // Real tools still run for real, and every call is logged as given.
    EXPECT_EQ(runner.run("/bin/true", {}, Stdio::null, Stdio::null).status, 0);
    runner.failLaunch("/usr/bin/osascript");
    auto failed = runner.run("/usr/bin/osascript", { "-e", "x" }, Stdio::pipe, Stdio::pipe);
    EXPECT_EQ(failed.status, -1);
    EXPECT_FALSE(failed.err.empty());
    // Counts the banner, the beep, /bin/true and the launch that failed, which puts /bin/true at
    // index 2.
    ASSERT_EQ(runner.toolLog().size(), 4u);
    EXPECT_EQ(runner.toolLog()[2], (sim::SimToolRunner::Call { "/bin/true", {} }));
}

} // namespace
} // namespace velmot::platform
