// The agent on a desktop that has no session bus: it starts none of its own.

#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "VelmotProcess.hpp"
#include "app/desktop/DesktopFixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace velmot {
namespace {

using namespace desktop;
using test::eventually;

// With DISPLAY set and no session bus named (no DBUS_SESSION_BUS_ADDRESS, nothing at
// $XDG_RUNTIME_DIR/bus), D-Bus clients would start a bus of their own through `dbus-launch`: Qt's
// tray check when the agent starts, and the banner tool for each banner. Neither does: a
// `dbus-launch` first on PATH is never called, while the agent's icon stands in the tray and a
// banner goes through the tool.
TEST_F(DesktopProcessTest, withoutASessionBusNeitherTheAgentNorItsBannerToolStartsOne)
{
    auto realTool = platform::Environment::onSearchPath("notify-send");
    if (!realTool)
        GTEST_SKIP() << "notify-send is not installed (scripts/setup installs libnotify-bin)";
    Desktop desktop(home_.path());
    testing::writeFile(Config::path(), R"({"onboarded": true})");
    const fs::path bin = home_.path() / "bin";
    test::RecordingTool launcher(bin, "dbus-launch");
    // The real banner tool, which says when it is done.
    const fs::path ended = home_.path() / "notify-send.ended";
    testing::writeFile(bin / "notify-send",
        "#!/bin/sh\n'" + realTool->string() + "' \"$@\"\necho $? >>'" + ended.string() + "'\n");
    fs::permissions(bin / "notify-send", fs::perms::owner_all);
    const fs::path runtime = home_.path() / "run";
    fs::create_directories(runtime);
    // Two silent takes: a banner, through the tool (the agent runs outside a bundle).
    testing::writeFile(simdir_ / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": []},
            "person": [{"at": 0.5, "press": "fn"}, {"at": 2.5, "release": "fn"},
                       {"at": 3.5, "press": "fn"}, {"at": 5.5, "release": "fn"}]})");
    const char* path = std::getenv("PATH");
    auto environment = test::Process::currentWith({ { "DISPLAY", desktop.display() }, { "QT_QPA_PLATFORM", "xcb" },
        { "WAYLAND_DISPLAY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
        { "XDG_RUNTIME_DIR", runtime.string() }, { "PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin") } });
    test::Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, environment);
    EXPECT_FALSE(panelWithIcon(desktop, home_.path()).isEmpty()) << "the agent's icon stands in the tray\n" << agent.err();
    ASSERT_TRUE(eventually([&] { return fs::exists(ended); }, std::chrono::seconds(120)))
        << "the banner never went through the tool\n"
        << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_EQ(launcher.calls(), std::vector<std::vector<std::string>> {}) << "a session bus was started";
}

// A session bus that takes the agent's connection and never says a word: Qt's tray check would
// wait on it at start. The agent starts, its icon stands in the X tray, a take lands and a quit
// ends, with no bus started of its own.
TEST_F(DesktopProcessTest, aSessionBusThatNeverAnswersHoldsNoStart)
{
    Desktop desktop(home_.path());
    testing::writeFile(Config::path(), R"({"onboarded": true})");
    const fs::path bin = home_.path() / "bin";
    test::RecordingTool launcher(bin, "dbus-launch");
    test::MuteBus mute(home_.path() / "mute");
    holdTheKeyAndSpeak(3);
    const char* path = std::getenv("PATH");
    auto environment = test::Process::currentWith({ { "DISPLAY", desktop.display() }, { "QT_QPA_PLATFORM", "xcb" },
        { "WAYLAND_DISPLAY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", mute.address() },
        { "PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin") } });
    test::Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, environment);
    EXPECT_TRUE(eventually([&] { return agent.err().find("listening on") != std::string::npos; }, std::chrono::seconds(120)))
        << agent.err();
    EXPECT_FALSE(panelWithIcon(desktop, home_.path()).isEmpty()) << "the agent's icon stands in the tray\n" << agent.err();
    EXPECT_TRUE(eventually([&] { return typed().find("ello world") != std::string::npos; }, std::chrono::seconds(120)))
        << typed() << "\n"
        << agent.err();
    ::kill(agent.pid(), SIGTERM);
    // Bounded, not timed: an agent held by the bus would not end at all.
    EXPECT_EQ(agent.wait(std::chrono::seconds(60)), 0) << agent.err();
    EXPECT_EQ(launcher.calls(), std::vector<std::vector<std::string>> {}) << "a session bus was started";
}

} // namespace
} // namespace velmot
