#include "NotificationService.hpp"
#include "QtTestApp.hpp"
#include "RecordingTool.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/platform/QtNotificationService.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;

// The service is asked on the bus the session names, DBUS_SESSION_BUS_ADDRESS or the per-user one
// in XDG_RUNTIME_DIR, and on no other. Where neither is there, libdbus would fork dbus-launch out of
// the agent's threads for an X display: no bus is started, and there is no answer.
TEST(QtNotificationServiceTest, asksTheBusTheSessionNamesAndStartsNone)
{
    test::qtApp();
    sim::SimEnvironment env;
    test::RecordingTool launcher(env.home() / "tools", "dbus-launch");
    ScopedEnv path("PATH", launcher.folder().string() + ":/usr/bin:/bin");
    ScopedEnv display("DISPLAY", ":99");
    ScopedEnv named("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // A folder whose name D-Bus must escape in an address.
    const auto runtime = env.home() / "run time";
    std::filesystem::create_directories(runtime);
    ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.string());

    EXPECT_EQ(notificationServiceDrawsBodyMarkup(500ms), std::nullopt);
    EXPECT_EQ(launcher.calls(), std::vector<std::vector<std::string>> {}) << "a bus was started to ask";

    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    // The address escapes the space as D-Bus asks.
    test::SessionBus userBus(env.home() / "user bus", "unix:path=" + (env.home() / "run%20time" / "bus").string());
    {
        test::NotificationServer server(userBus.address(), { "body", "body-markup" });
        EXPECT_EQ(notificationServiceDrawsBodyMarkup(5s), true) << "the per-user bus";
    }
    test::SessionBus sessionBus(env.home() / "session-bus");
    test::NotificationServer server(sessionBus.address(), { "body" });
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", sessionBus.address());
    EXPECT_EQ(notificationServiceDrawsBodyMarkup(5s), false) << "the bus the session names comes first";
    EXPECT_EQ(launcher.calls(), std::vector<std::vector<std::string>> {});
}

} // namespace
} // namespace velmot::platform
