/*
 * Exercises the dealings with launchd that surround a launch: reading the login agent's listing,
 * deciding whether to give way to that agent, booking a job that brings the program back after it
 * quits, and asking a running copy to come forward. The text agentDescription returns is what
 * value and shouldHandOff read. The simulated launchd and the tool log are the shared state: tests
 * seed jobs, act through the support object, then compare the jobs and launchctl calls that
 * resulted.
 */
#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "FileHelpers.hpp"
#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/LaunchLink.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimLaunchd;
using platform::sim::SimToolRunner;

const fs::path kInstalled = "/Applications/velmot.app/Contents/MacOS/velmot";

// Builds the login agent as launchd would hold it; without a pid it is loaded but not running. The
// fields are set by position, so they have to follow the order of SimLaunchd::Job.
SimLaunchd::Job agentJob(std::optional<platform::Pid> pid)
{
    return { "com.velmot.Velmot", { kInstalled.string(), "run", "--skip-doctor" },
        "/Users/x/Library/LaunchAgents/com.velmot.Velmot.plist", true, true, "", "", pid, false, 0 };
}

class LaunchSupportTest : public ::testing::Test {
protected:
    // Built on the services of env, so a tool failure set on env afterwards still affects an
    // object made earlier.
    SystemLaunchSupport support()
    {
        auto& p = env.platform();
        return SystemLaunchSupport({ p.tools, p.process, p.workspace, p.distributedCenter, p.fileSystem });
    }
    platform::sim::SimEnvironment env;
};

TEST_F(LaunchSupportTest, readingOneValueOfTheListing)
{
    auto running = SimLaunchd::describe(agentJob(4242), 501);
    auto stopped = SimLaunchd::describe(agentJob(std::nullopt), 501);
    struct Case {
        const char* name;
        std::string key;
        std::string text;
        std::optional<std::string> value;
    };
    // A key matches when it is the whole text before " = " on a line. That keeps pid from matching
    // the pid-local line, and gives no value for pid-local itself. Blanks around the line are
    // dropped, so "  \t pid = 7 \t\n" reads as 7, and of several matching lines the first counts,
    // which keeps the agent's own state ahead of nested ones.
    const Case cases[] = {
        { "the program", "program", running, kInstalled.string() },
        { "the pid, not the pid-local endpoints", "pid", running, "4242" },
        { "no pid while stopped", "pid", stopped, std::nullopt },
        { "the state", "state", stopped, "not running" },
        { "the first line wins over a nested one", "state", running, "running" },
        { "a key must be followed by \" = \"", "pid-local", running, std::nullopt },
        { "blanks and tabs around a line", "pid", "  \t pid = 7 \t\n", "7" },
        { "an empty text", "pid", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemLaunchSupport::value(c.key, c.text), c.value);
    }
}

TEST_F(LaunchSupportTest, handingOverToTheLoginAgent)
{
    auto running = SimLaunchd::describe(agentJob(4242), 501);
    auto stopped = SimLaunchd::describe(agentJob(std::nullopt), 501);
    struct Case {
        const char* name;
        std::optional<std::string> agent;
        platform::Pid pid;
        std::optional<fs::path> executable;
        bool handOff;
    };
    // Handing over needs a listing whose program is this very executable and whose pid is not this
    // process. With the agent at 4242, process 1000 gives way and process 4242 does not, since it
    // would be handing over to itself. A stopped agent lists no pid and still takes over. A
    // missing path or program means no.
    const Case cases[] = {
        { "no agent loaded", std::nullopt, 1000, kInstalled, false },
        { "the agent runs this executable as another process", running, 1000, kInstalled, true },
        { "this process is the agent's own copy", running, 4242, kInstalled, false },
        { "loaded but not running, same program", stopped, 1000, kInstalled, true },
        { "another executable (a development build)", running, 1000, fs::path("/src/.build/velmot"), false },
        { "no executable path", running, 1000, std::nullopt, false },
        { "a listing without a program", std::string("gui/501/com.velmot.Velmot = {\n\tpid = 4242\n}"), 1000,
            kInstalled, false },
    };
    auto launch = support();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launch.shouldHandOff(c.agent, c.pid, c.executable), c.handOff);
    }
}

TEST_F(LaunchSupportTest, theAgentAsLaunchdDescribesItAndLaunchctlsStatus)
{
    auto launch = support();
    auto& launchd = env.tools().launchd();
    launchd.fire(false);
    EXPECT_EQ(launch.agentDescription(), std::nullopt);

    launchd.seed(agentJob(std::nullopt));
    auto description = launch.agentDescription();
    ASSERT_TRUE(description);
    // The lookup uses the uid of the test process, so the expected text is built with getuid() and
    // not with a fixed number.
    EXPECT_EQ(*description, SimLaunchd::describe(agentJob(std::nullopt), ::getuid()));
    EXPECT_EQ(env.tools().toolLog().back().args,
        (std::vector<std::string> { "print", fmt::format("gui/{}/com.velmot.Velmot", ::getuid()) }));
    EXPECT_TRUE(launch.shouldHandOff(description, 1000, kInstalled));

    // No job has the relaunch label, so launchctl's own status 3 comes back unchanged; the agent
    // seeded above exists and is removed with 0.
    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot.relaunch" }), 3);
    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot" }), 0);

    // launchctl that cannot start: no description, -1 and one stamped line.
    env.tools().failLaunch("/bin/launchctl");
    // The same empty answer as for an agent that is not loaded, so a caller cannot tell the two
    // apart from this result.
    EXPECT_EQ(launch.agentDescription(), std::nullopt);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot.relaunch" }), -1);
    // The log line names the first argument. With an empty list there is none to name, which
    // leaves the two blanks in the text expected below.
    EXPECT_EQ(launch.launchctl({}), -1);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr(" launchctl remove failed: could not start /bin/launchctl: No such file or directory\n"));
    EXPECT_THAT(err, ::testing::HasSubstr(" launchctl  failed: could not start"));
}

// A comeback with recognisable values: the tests look for 4242 in the script's text, and for 4242,
// the path and 37 at the end of the arguments.
LaunchSupport::Comeback comeback(bool agent, fs::path bundle, bool waitForInstall = true)
{
    return { .agent = agent, .after = 2, .waitForInstall = waitForInstall, .pid = 4242, .bundlePath = std::move(bundle),
        .version = "37" };
}

TEST_F(LaunchSupportTest, theComebackJobReplacesAnEarlierOneAndCarriesItsValuesAsArguments)
{
    auto& launchd = env.tools().launchd();
    launchd.fire(false);
    struct Case {
        const char* name;
        LaunchSupport::Comeback job;
        const char* reopens;
    };
    // With the agent loaded the job restarts the agent and does not open the path, which is why
    // the third row may name a folder that is no bundle.
    const Case cases[] = {
        { "an update of a bundle reopens the bundle", comeback(false, "/Applications/velmot.app"), "/usr/bin/open -g \"$2\"" },
        { "with the login agent loaded it is kickstarted", comeback(true, "/Applications/velmot.app"),
            "/bin/launchctl kickstart -k gui/" },
        { "the hand-over of a bare executable to the agent", comeback(true, "/home/x/src/.build/release", false),
            "/bin/launchctl kickstart -k gui/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier job holds the same label, so it has to be removed before the new one can be
        // submitted.
        launchd.seed({ "com.velmot.Velmot.relaunch", { "/bin/sh", "-c", "an earlier job" }, "", true, false, "", "",
            std::nullopt, false, 0 });
        auto launch = support();
        // The log keeps growing from case to case, so its length is noted here and the new calls
        // are read from that index on.
        auto logged = env.tools().toolLog().size();
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(launch.scheduleComeback(c.job));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        // The program launchd will run starts at index 4 of these arguments and the script's text
        // is at index 6; an argument added in front shifts both.
        auto submit = ComebackJob::submitArguments(c.job, ::getuid());
        auto log = env.tools().toolLog();
        ASSERT_EQ(log.size(), logged + 2);
        EXPECT_EQ(log[logged], (SimToolRunner::Call { "/bin/launchctl", { "remove", "com.velmot.Velmot.relaunch" } }));
        EXPECT_EQ(log[logged + 1], (SimToolRunner::Call { "/bin/launchctl", submit }));
        EXPECT_THAT(submit[6], ::testing::HasSubstr(c.reopens));
        EXPECT_EQ(submit[6].find("4242"), std::string::npos) << "values travel only as arguments";

        auto jobs = launchd.jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].label, "com.velmot.Velmot.relaunch");
        EXPECT_EQ(jobs[0].program, std::vector<std::string>(submit.begin() + 4, submit.end()));
        // Process id, bundle path and version close the program in this order, which makes the
        // bundle the "$2" that the script opens.
        EXPECT_EQ(std::vector<std::string>(jobs[0].program.end() - 3, jobs[0].program.end()),
            (std::vector<std::string> { "4242", c.job.bundlePath.string(), "37" }));
    }
}

TEST_F(LaunchSupportTest, aBareExecutableThatWouldReopenItselfSubmitsNothing)
{
    env.tools().launchd().fire(false);
    auto launch = support();
    // None of the three ends in a bundle name. For std::filesystem a trailing slash leaves an
    // empty last component, so the second path has no .app extension either.
    for (auto bundle : { fs::path("/home/x/src/.build/release"), fs::path("/Applications/velmot.app/"), fs::path() }) {
        SCOPED_TRACE(bundle);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(launch.scheduleComeback(comeback(false, bundle)));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // Not even the remove call is made: the decision comes before launchctl is touched.
    EXPECT_TRUE(env.tools().toolLog().empty());
    EXPECT_TRUE(env.tools().launchd().jobs().empty());
}

TEST_F(LaunchSupportTest, aRefusedSubmissionIsLoggedWithLaunchctlsStatus)
{
    auto launch = support();
    struct Case {
        const char* name;
        std::function<void()> refuse;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "launchd refuses the job",
            [&] {
                env.tools().setStandIn("/bin/launchctl", [](const std::vector<std::string>& args, std::string&, std::string&) {
                    return args.front() == "submit" ? 5 : 0;
                });
            },
            { " could not book Velmot's comeback: launchctl submit exited 5\n" } },
        { "launchctl cannot start", [&] { env.tools().failLaunch("/bin/launchctl"); },
            { " launchctl remove failed: could not start /bin/launchctl: No such file or directory\n",
                " launchctl submit failed: could not start /bin/launchctl: No such file or directory\n",
                " could not book Velmot's comeback: launchctl submit exited -1\n" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.refuse();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(launch.scheduleComeback(comeback(false, "/Applications/velmot.app")));
        auto err = ::testing::internal::GetCapturedStderr();
        // Each search starts where the last match ended, so the lines must come in the listed
        // order. The count of line breaks below then rules out further ones.
        size_t from = 0;
        for (const auto& line : c.lines) {
            auto at = err.find(line, from);
            ASSERT_NE(at, std::string::npos) << line << " in\n" << err;
            from = at + line.size();
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(c.lines.size())) << err;
    }
}

// The job runs through the simulated launchd as launchd would run it: a real shell whose macOS
// tools are the stand-ins, started as processes of their own.
TEST_F(LaunchSupportTest, theBookedScriptRunsForRealAndRemovesItsOwnJob)
{
    env.tools().setStandInProgram(VELMOT_BINARY);
    auto& launchd = env.tools().launchd();
    // The name holds quotes, a semicolon and a command substitution. Pasted into the script's text
    // it would make the shell create pwned or pwned2; passed as an argument it stays one plain
    // word.
    auto bundle = env.home() / "My \"Apps\"; touch pwned; $(touch pwned2) #.app";
    PrivateFile::write(PropertyList::xml(platform::PropertyDict { { "CFBundleVersion", std::string("37") } }),
        bundle / "Contents" / "Info.plist");
    // A process id that cannot exist: the copy that booked the job has gone.
    auto job = comeback(false, bundle, false);
    job.after = 0;
    job.pid = 999999999;
    auto launch = support();
    ASSERT_TRUE(launch.scheduleComeback(job));
    // The script removes its own job, so an empty job list is the sign to wait for before looking
    // at what it opened.
    ASSERT_TRUE(test::eventually([&] { return launchd.jobs().empty(); }));
    EXPECT_EQ(testing::contents(platform::sim::simStateFolder() / "opened.txt"), bundle.string() + "\n");
    // A relative touch creates its file in the shell's working folder, so both the home and the
    // test's own folder are checked.
    EXPECT_FALSE(fs::exists(env.home() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));

    // For the login agent: kickstarted once, then the job is gone.
    launchd.seed({ "com.velmot.Velmot", { "/bin/sleep", "60" }, "/x/com.velmot.Velmot.plist", true, false, "", "",
        std::nullopt, false, 0 });
    job.agent = true;
    ASSERT_TRUE(launch.scheduleComeback(job));
    // Both conditions are needed: the single job left shows that the relaunch job is gone, and one
    // kick shows that the agent was restarted just once.
    ASSERT_TRUE(test::eventually([&] {
        auto jobs = launchd.jobs();
        return jobs.size() == 1 && jobs[0].kicks == 1;
    }));
    auto jobs = launchd.jobs();
    EXPECT_EQ(jobs[0].label, "com.velmot.Velmot");
    EXPECT_TRUE(jobs[0].pid) << "launchd started the agent again";
    // Boots the agent out so that its sleeping process does not outlive the test.
    EXPECT_EQ(launch.launchctl({ "bootout", fmt::format("gui/{}/com.velmot.Velmot", ::getuid()) }), 0);
    // The file still holds the one line from the first job, so the agent's comeback did not open
    // the bundle as well.
    EXPECT_EQ(testing::contents(platform::sim::simStateFolder() / "opened.txt"), bundle.string() + "\n");
}

TEST_F(LaunchSupportTest, theLaunchsTidyUpAnswersTheRepairForTheGeneralPane)
{
    auto file = env.home() / "agent.plist";
    // The program in this file is not the installed one, so the repair answers elsewhere and
    // carries the path it found.
    PrivateFile::write(PropertyList::xml(LoginItem::plist("/gone/velmot.app/Contents/MacOS/velmot", "/o", "/e")), file);
    auto launch = support();
    EXPECT_EQ(launch.repairLoginItem(file, kInstalled, false),
        LoginItem::Repair::elsewhere("/gone/velmot.app/Contents/MacOS/velmot"));
}

TEST_F(LaunchSupportTest, askingTheRunningCopyToComeForward)
{
    auto& p = env.platform();
    int reopened = 0;
    auto kept = LaunchLink::listen(p.application, p.appCenter, p.distributedCenter, [&] { ++reopened; });
    auto launch = support();

    // A process that is not a running application gets no activation; the request still goes out.
    launch.askReopen(31337);
    // The count is read after the simulated queue has run dry, when the posted request has reached
    // the listener.
    env.runUntilIdle();
    EXPECT_TRUE(env.workspace().yields().empty());
    EXPECT_EQ(reopened, 1);

    launch.askReopen(platform::sim::SimEnvironment::kScribePid);
    env.runUntilIdle();
    // The activation is yielded just to the pid of a running application, so the list holds this
    // one and not 31337 from the first request.
    EXPECT_EQ(env.workspace().yields(), std::vector<platform::Pid> { platform::sim::SimEnvironment::kScribePid });
    EXPECT_EQ(reopened, 2);
    ASSERT_FALSE(p.distributedCenter.posted().empty());
    EXPECT_EQ(p.distributedCenter.posted().back().name, "com.velmot.Velmot.reopen");

    // The system's reopen event reaches the handler once the application will finish launching.
    env.application().sendReopenEvent();
    EXPECT_EQ(reopened, 2);
    // The event sent before this notification is lost, not held back: two events were sent, yet
    // the count goes from 2 to 3.
    p.appCenter.post({ "NSApplicationWillFinishLaunchingNotification", nullptr, {} });
    env.application().sendReopenEvent();
    EXPECT_EQ(reopened, 3);
}

} // namespace
} // namespace velmot
