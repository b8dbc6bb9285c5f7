// Without a display that opens: the agent runs without its windows, and the snapshot commands end
// with one line.

#include "Eventually.hpp"
#include "VelmotProcess.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::Velmot;
using ::testing::HasSubstr;

// A display number whose socket no server holds.
int unusedDisplay()
{
    int unused = 4242;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)) || fs::exists("/tmp/.X" + std::to_string(unused) + "-lock"))
        ++unused;
    return unused;
}

// The real probe: a display that no server answers, or none at all, leaves the agent running
// without its windows, and the log says why.
TEST(DesktopChoiceProcessTest, withoutADisplayThatOpensTheAgentRunsHeadlessAndSaysWhy)
{
    const int unused = unusedDisplay();
    const std::map<std::string, std::optional<std::string>> unanswered = { { "DISPLAY", ":" + std::to_string(unused) },
        { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt } };
    const std::map<std::string, std::optional<std::string>> none
        = { { "DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
    struct Case {
        std::string name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string line;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        { "a display no server answers", unanswered,
            "no display: could not connect to display :" + std::to_string(unused)
                + " — the menu and the overlay are not shown\n",
            {} },
        { "no display", none,
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu and the overlay are not shown\n", {} },
        { "no display, without the overlay", none,
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set — the menu is not shown\n", { "--no-overlay" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::TemporaryHome home;
        std::vector<std::string> args = { "run", "--skip-doctor" };
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Velmot agent(home.path(), "agent", args, Process::currentWith(c.environment));
        ASSERT_TRUE(eventually([&] { return agent.err().find("^C to quit") != std::string::npos; }, 60s)) << agent.err();
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0);
        auto err = agent.err();
        EXPECT_THAT(err, HasSubstr(c.line));
        EXPECT_LT(err.find(c.line), err.find("listening on")) << err;
    }
}

// The snapshot commands draw real windows: without a display that opens they end with one line
// and status 1, where Qt's platform plugin would abort the process.
TEST(DesktopChoiceProcessTest, theSnapshotCommandsWithoutADisplayEndWithOneLine)
{
    const int unused = unusedDisplay();
    const struct {
        std::string name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string line;
    } cases[] = {
        { "a display no server answers",
            { { "DISPLAY", ":" + std::to_string(unused) }, { "QT_QPA_PLATFORM", "xcb" }, { "WAYLAND_DISPLAY", std::nullopt } },
            "nothing can be drawn without a display: could not connect to display :" + std::to_string(unused) + "\n" },
        { "no display",
            { { "DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } },
            "nothing can be drawn without a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n" },
    };
    for (const std::string command : { "overlay-test", "onboarding-test" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ", " + c.name);
            platform::sim::TemporaryHome home;
            Velmot snapshot(home.path(), "snapshot", { command }, Process::currentWith(c.environment));
            EXPECT_EQ(snapshot.wait(), 1);
            EXPECT_EQ(snapshot.err(), c.line);
            EXPECT_EQ(snapshot.out(), "");
        }
    }
}

} // namespace
} // namespace velmot
