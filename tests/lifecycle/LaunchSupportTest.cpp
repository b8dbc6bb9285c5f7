#include "velmot/lifecycle/LaunchLink.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimLaunchd;

const fs::path kInstalled = "/Applications/velmot.app/Contents/MacOS/velmot";

SimLaunchd::Job agentJob(std::optional<platform::Pid> pid)
{
    return { "com.velmot.Velmot", { kInstalled.string(), "run", "--skip-doctor" },
        "/Users/x/Library/LaunchAgents/com.velmot.Velmot.plist", true, true, "", "", pid, false, 0 };
}

class LaunchSupportTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(*description, SimLaunchd::describe(agentJob(std::nullopt), ::getuid()));
    EXPECT_EQ(env.tools().toolLog().back().args,
        (std::vector<std::string> { "print", fmt::format("gui/{}/com.velmot.Velmot", ::getuid()) }));
    EXPECT_TRUE(launch.shouldHandOff(description, 1000, kInstalled));

    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot.relaunch" }), 3);
    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot" }), 0);

    // launchctl that cannot start: no description, -1 and one stamped line.
    env.tools().failLaunch("/bin/launchctl");
    EXPECT_EQ(launch.agentDescription(), std::nullopt);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launch.launchctl({ "remove", "com.velmot.Velmot.relaunch" }), -1);
    EXPECT_EQ(launch.launchctl({}), -1);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr(" launchctl remove failed: could not start /bin/launchctl: No such file or directory\n"));
    EXPECT_THAT(err, ::testing::HasSubstr(" launchctl  failed: could not start"));

    // The comeback job is not built yet: nothing is submitted.
    env.tools().launchd().fire(false);
    EXPECT_FALSE(launch.scheduleComeback({ .agent = true, .after = 2, .waitForInstall = false, .pid = 1000, .bundlePath = "/Applications/velmot.app", .version = "37" }));
}

TEST_F(LaunchSupportTest, theLaunchsTidyUpKeepsTheRepairForTheGeneralPane)
{
    auto file = env.home() / "agent.plist";
    PrivateFile::write(PropertyList::xml(LoginItem::plist("/gone/velmot.app/Contents/MacOS/velmot", "/o", "/e")), file);
    auto launch = support();
    launch.repairLoginItem(file, kInstalled, false);
    EXPECT_EQ(LoginItem::atLaunch, LoginItem::Repair::elsewhere("/gone/velmot.app/Contents/MacOS/velmot"));
    LoginItem::atLaunch = LoginItem::Repair::fine();
}

TEST_F(LaunchSupportTest, askingTheRunningCopyToComeForward)
{
    auto& p = env.platform();
    int reopened = 0;
    auto kept = LaunchLink::listen(p.application, p.appCenter, p.distributedCenter, [&] { ++reopened; });
    auto launch = support();

    // A process that is not a running application gets no activation; the request still goes out.
    launch.askReopen(31337);
    env.runUntilIdle();
    EXPECT_TRUE(env.workspace().yields().empty());
    EXPECT_EQ(reopened, 1);

    launch.askReopen(platform::sim::SimEnvironment::kScribePid);
    env.runUntilIdle();
    EXPECT_EQ(env.workspace().yields(), std::vector<platform::Pid> { platform::sim::SimEnvironment::kScribePid });
    EXPECT_EQ(reopened, 2);
    ASSERT_FALSE(p.distributedCenter.posted().empty());
    EXPECT_EQ(p.distributedCenter.posted().back().name, "com.velmot.Velmot.reopen");

    // The system's reopen event reaches the handler once the application will finish launching.
    env.application().sendReopenEvent();
    EXPECT_EQ(reopened, 2);
    p.appCenter.post({ "NSApplicationWillFinishLaunchingNotification", nullptr, {} });
    env.application().sendReopenEvent();
    EXPECT_EQ(reopened, 3);
}

} // namespace
} // namespace velmot
