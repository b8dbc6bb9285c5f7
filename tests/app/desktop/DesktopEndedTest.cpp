// A desktop test ended from outside (a signal, ctest's time-out) takes its X server, window
// manager, tray host and agent with it.

#include "app/desktop/DesktopFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>

namespace velmot {
namespace {

using namespace desktop;
using test::eventually;
using test::Process;
using test::Velmot;

constexpr const char* kStands = "the desktop stands with the agent's icon in its tray";

// What the test below ends from outside: a desktop with a window manager and the agent on it, held
// until the test's process is ended. Run only by that test.
TEST_F(DesktopProcessTest, DISABLED_holdsADesktopWithTheAgentUntilEnded)
{
    Desktop desktop(home_.path(), "top", Desktop::Root::black,
        onPath("openbox") ? Desktop::Manager::openbox : Desktop::Manager::none);
    testing::writeFile(Config::path(), R"({"onboarded": true})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    ASSERT_FALSE(panelWithIcon(desktop, home_.path()).isEmpty()) << agent.err();
    std::cout << kStands << std::endl;
    agent.wait(std::chrono::seconds(3600));
}

// The state letter of `pid` in /proc ('Z' for a zombie); nothing once it is gone.
std::optional<char> processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    return line[close + 2];
}

// The children of `parent`, by the name of their program.
std::map<std::string, pid_t> childrenOf(pid_t parent)
{
    std::map<std::string, pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 4, "%d", &ppid) == 1 && ppid == parent)
            found[line.substr(open + 1, close - open - 1)] = std::stoi(name);
    }
    return found;
}

// A desktop test whose process gets SIGTERM (as ctest's time-out and a person's kill send) leaves
// nothing of its desktop running: the X server, the window manager, the tray host and the agent
// end with it.
TEST_F(DesktopProcessTest, aDesktopTestEndedFromOutsideTakesItsDesktopAndAgentWithIt)
{
    std::vector<std::string> wanted { "Xvfb", "trayer", "velmot" };
    if (onPath("openbox"))
        wanted.push_back("openbox");
    Process held(home_.path(), "held", fs::read_symlink("/proc/self/exe").string(),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=DesktopProcessTest.DISABLED_holdsADesktopWithTheAgentUntilEnded" });
    // Its desktop stands whole, the agent's icon in the tray.
    ASSERT_TRUE(eventually([&] { return held.out().find(kStands) != std::string::npos || held.ended(); }, std::chrono::seconds(180)))
        << "the held test's desktop never stood";
    ASSERT_FALSE(held.ended()) << held.out() << held.err();
    auto children = childrenOf(held.pid());
    // Whatever stays is ended when the test ends, so that no test after this one meets it.
    struct EndsWhatStays {
        const std::map<std::string, pid_t>& pids;
        ~EndsWhatStays()
        {
            for (const auto& [name, pid] : pids)
                if (auto state = processState(pid); state && *state != 'Z')
                    ::kill(pid, SIGKILL);
        }
    } ends { children };
    for (const auto& name : wanted)
        ASSERT_TRUE(children.contains(name)) << "no " << name << " under the held test";

    ::kill(held.pid(), SIGTERM);
    EXPECT_EQ(held.wait(), 128 + SIGTERM) << held.out() << held.err();
    std::vector<std::string> running;
    bool gone = eventually(
        [&] {
            running.clear();
            for (const auto& [name, pid] : children)
                if (auto state = processState(pid); state && *state != 'Z')
                    running.push_back(name);
            return running.empty();
        },
        kPatience);
    EXPECT_TRUE(gone) << "still running after the test's process ended: " << ::testing::PrintToString(running);
}

} // namespace
} // namespace velmot
