#include "velmot/app/sim/AppPlatform.hpp"

#include "Eventually.hpp"
#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "ui/QtTestApp.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace velmot::platform::sim {
namespace {

// A desktop's tray that is there or not.
class Tray final : public StatusBar {
public:
    explicit Tray(bool available)
        : available_(available)
    {
    }
    bool statusBarAvailable() override { return available_; }
    std::unique_ptr<StatusItem> statusItem(double) override { return nullptr; }

private:
    bool available_;
};

// On a desktop the status bar is its tray, and the application answers as the tray does, so the
// agent makes no status item where no tray host runs; without a desktop the simulated bar serves.
TEST(AppPlatformTest, theStatusBarIsTheDesktopsTrayWhenThereIsOne)
{
    SimEnvironment env;
    Tray there(true), missing(false);
    struct Case {
        const char* name;
        StatusBar* desktop;
        bool available;
    };
    const Case cases[] = {
        { "no desktop", nullptr, true },
        { "a desktop with a tray host", &there, true },
        { "a desktop without one", &missing, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppPlatform machine(env.runLoop(), env.clock(), c.desktop);
        auto& platform = machine.platform();
        EXPECT_EQ(&platform.statusBar, c.desktop ? c.desktop : static_cast<StatusBar*>(&machine.statusBar()));
        EXPECT_EQ(platform.application.statusBarAvailable(), c.available);
    }
}

// On a desktop, what the agent opens reaches the person: Open Acknowledgements' file, a web page
// and Show in Finder's folder go to the desktop's own opener; the system's settings links, which
// nothing there answers, do not, and without a desktop nothing leaves the simulated machine.
TEST(AppPlatformTest, onADesktopFilesFoldersAndPagesOpenThroughTheDesktopsOpener)
{
    SimEnvironment env;
    Tray tray(true);
    auto bin = env.home() / "bin";
    auto said = env.home() / "opened.txt";
    testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + said.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto lines = [&] { return std::filesystem::exists(said) ? testing::contents(said) : std::string(); };

    {
        AppPlatform headless(env.runLoop(), env.clock());
        headless.platform().workspace.open("file:///tmp/ACKNOWLEDGEMENTS.txt");
        headless.platform().workspace.revealInFileViewer({ "/home/a/.config/velmot/settings.json" });
        EXPECT_EQ(headless.workspace().opened().size(), 1u);
    }
    AppPlatform machine(env.runLoop(), env.clock(), &tray);
    auto& workspace = machine.platform().workspace;
    workspace.open("file:///tmp/a folder/ACKNOWLEDGEMENTS.txt");
    workspace.open("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    workspace.open("http://127.0.0.1:8000/admin");
    workspace.revealInFileViewer({ "/home/a/.config/velmot/settings.json" });
    const std::string expected = "/tmp/a folder/ACKNOWLEDGEMENTS.txt\nhttp://127.0.0.1:8000/admin\n/home/a/.config/velmot\n";
    // Each goes from a thread of its own: they may arrive in any order.
    ASSERT_TRUE(test::eventually([&] { return lines().size() >= expected.size(); }, std::chrono::seconds(60))) << lines();
    auto got = lines();
    for (const auto* line : { "/tmp/a folder/ACKNOWLEDGEMENTS.txt\n", "http://127.0.0.1:8000/admin\n", "/home/a/.config/velmot\n" })
        EXPECT_NE(got.find(line), std::string::npos) << got;
    EXPECT_EQ(got.size(), expected.size()) << got;
    EXPECT_EQ(machine.workspace().opened().size(), 3u) << "the simulated machine still records each";
}

// An alert a test has not answered goes to the desktop's presenter where there is one; the
// answers a test queued come first, and with neither the first button is taken.
TEST(AppPlatformTest, anAlertNoTestAnswersIsPutToThePersonOnTheDesktop)
{
    SimEnvironment env;
    AppPlatform machine(env.runLoop(), env.clock());
    auto& application = machine.application();
    const AlertSpec alert { "A new version of Velmot is available.", "", { "Install Update", "Skip This Version", "Remind Me Later" } };
    EXPECT_EQ(application.runModalAlert(alert), 0);
    std::vector<AlertSpec> presented;
    application.setAlertPresenter([&](const AlertSpec& shown) {
        presented.push_back(shown);
        return 2;
    });
    application.alertAnswers({ 1 });
    EXPECT_EQ(application.runModalAlert(alert), 1);
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(application.runModalAlert(alert), 2);
    EXPECT_EQ(presented, std::vector<AlertSpec> { alert });
    EXPECT_EQ(application.alertsShown().size(), 3u);
}

// Every banner reaches the desktop's notify-send through one road, one the notification centre
// delivers (an agent inside its bundle) as one the scripting tool shows (outside it), with its body
// in the form the desktop's notification service shows as written; without an answer from the
// service, escaped. A banner the centre keeps while the person does not allow notifications, or
// one it fails to add, is not shown.
TEST(AppPlatformTest, bannersReachTheDesktopWithTheirTextAsTheServiceShowsIt)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::qtApp();
    SimEnvironment env;
    test::SessionBus bus(env.home() / "bus");
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const std::string body = "R&D <b>Desk</b> Mic picked up nothing but silence.";
    const std::string escaped = "R&amp;D &lt;b&gt;Desk&lt;/b&gt; Mic picked up nothing but silence.";
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> capabilities;
        std::string given;
    };
    const Case cases[] = {
        { "a service that draws markup", std::vector<std::string> { "actions", "body", "body-markup" }, escaped },
        { "a service that does not", std::vector<std::string> { "actions", "body" }, body },
        { "no service on the bus", std::nullopt, escaped },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::NotificationServer> server;
        if (c.capabilities)
            server.emplace(bus.address(), *c.capabilities);
        test::RecordingTool notifySend(env.home() / c.name, "notify-send");
        ScopedEnv path("PATH", notifySend.folder().string() + ":/usr/bin:/bin");
        {
            AppPlatform machine(env.runLoop(), env.clock());
            auto& platform = machine.platform();
            auto ignored = [](std::optional<std::string>) {};
            platform.notifications.add({ "take.failed", "Velmot heard only silence", body, {}, {} }, ignored);
            (void)platform.tools.spawn("/usr/bin/osascript",
                { "-e", "display notification \"" + body + "\" with title \"Velmot — outside\"" }, Stdio::null,
                Stdio::null);
            machine.notifications().faults().failNext(SimUserNotifications::Op::add, 1);
            platform.notifications.add({ "failed", "Not added", body, {}, {} }, ignored);
            machine.notifications().setAuthorization(NotificationAuth::denied);
            platform.notifications.add({ "off", "Not allowed", body, {}, {} }, ignored);
            EXPECT_EQ(machine.notifications().delivered().size(), 2u) << "the centre keeps what it does not show";
        } // The machine shows what it was handed before it goes.
        EXPECT_EQ(notifySend.calls(), (std::vector<std::vector<std::string>> {
                                          { "--app-name=Velmot", "--", "Velmot heard only silence", c.given },
                                          { "--app-name=Velmot", "--", "Velmot — outside", c.given } }));
    }
}

} // namespace
} // namespace velmot::platform::sim
