#include "velmot/app/sim/AppPlatform.hpp"

#include "Eventually.hpp"
#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "ui/QtTestApp.hpp"
#include "velmot/health/Notifications.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <mutex>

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

// The notification centre's delegate, as the agent's: what the person's clicks come back as.
class Heard final : public NotificationDelegate {
public:
    NotificationPresentation willPresent(const NotificationRequest&) override { return {}; }
    void didReceive(const std::string& actionId, const std::string& categoryId, std::function<void()> done) override
    {
        {
            std::lock_guard guard(mutex_);
            heard_.emplace_back(actionId, categoryId);
        }
        done();
    }
    std::vector<std::pair<std::string, std::string>> heard() const
    {
        std::lock_guard guard(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> heard_;
};

// Waits for `happened` while the Qt application's events (the service's signals) are handled.
bool eventuallyWithEvents(const std::function<bool()>& happened)
{
    return test::eventually([&] {
        QCoreApplication::processEvents();
        return happened();
    });
}

// Inside an app bundle the notification centre's banners go to the desktop's notification service
// itself, as the Mac's centre shows them: the app's name, the title, the body in the form the
// service shows as written, a click on the banner and the actions of its category. A banner
// replaces the one shown for its id, a removed one is closed, and a click on a banner or on one of
// its actions comes back as the centre's response, with the banner's category.
TEST(AppPlatformTest, theCentresBannersGoToTheNotificationServiceAndItsClicksComeBack)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::qtApp();
    SimEnvironment env;
    test::SessionBus bus(env.home() / "bus");
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    test::NotificationServer server(bus.address(), { "actions", "body", "body-markup" });
    test::RecordingTool notifySend(env.home() / "tools", "notify-send");
    ScopedEnv path("PATH", notifySend.folder().string() + ":/usr/bin:/bin");
    const std::string body = "R&D <b>Desk</b> Mic picked up nothing but silence.";
    const std::string escaped = "R&amp;D &lt;b&gt;Desk&lt;/b&gt; Mic picked up nothing but silence.";
    const std::vector<std::string> withMicCheck { "default", "", "velmot.open-mic-check", "Open Mic Check" };
    auto ignored = [](std::optional<std::string>) {};
    Heard heard;
    AppPlatform machine(env.runLoop(), env.clock());
    auto& centre = machine.platform().notifications;
    centre.setDelegate(&heard);
    centre.setCategories({ { "velmot.take-failed", { { "velmot.open-mic-check", "Open Mic Check", true } } } });

    centre.add({ "take.failed", "Velmot heard only silence", body, "velmot.take-failed", "take.failed" }, ignored);
    centre.add({ "update.9.9", "Velmot 9.9 is available", "Click to install it.", "velmot.update", std::nullopt }, ignored);
    ASSERT_TRUE(test::eventually([&] { return server.notified().size() == 2; }));
    auto shown = server.notified();
    EXPECT_EQ(shown[0].app, "Velmot");
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[0].icon, "");
    EXPECT_EQ(shown[0].title, "Velmot heard only silence");
    EXPECT_EQ(shown[0].body, escaped);
    EXPECT_EQ(shown[0].actions, withMicCheck);
    EXPECT_EQ(shown[0].timeout, -1) << "the service's own time";
    EXPECT_EQ(shown[1].actions, (std::vector<std::string> { "default", "" }));
    const uint32_t takeFailed = shown[0].id;
    const uint32_t update = shown[1].id;

    // The same problem again replaces its banner.
    centre.add({ "take.failed", "Velmot heard only silence", "Again.", "velmot.take-failed", "take.failed" }, ignored);
    ASSERT_TRUE(test::eventually([&] { return server.notified().size() == 3; }));
    EXPECT_EQ(server.notified()[2].replaces, takeFailed);
    EXPECT_EQ(server.notified()[2].actions, withMicCheck);

    server.invoke(takeFailed, "velmot.open-mic-check");
    server.invoke(update, "default");
    server.invoke(takeFailed, "default");
    EXPECT_TRUE(eventuallyWithEvents([&] { return heard.heard().size() == 3; }));
    EXPECT_EQ(heard.heard(), (std::vector<std::pair<std::string, std::string>> {
                                 { "velmot.open-mic-check", "velmot.take-failed" }, { "default", "velmot.update" },
                                 { "default", "velmot.take-failed" } }));

    // Taken back: closed on the desktop; a later banner for it is a new one.
    centre.removeDelivered({ "take.failed" });
    ASSERT_TRUE(test::eventually([&] { return !server.closed().empty(); }));
    EXPECT_EQ(server.closed(), std::vector<uint32_t> { takeFailed });
    centre.add({ "take.failed", "Velmot heard only silence", body, "velmot.take-failed", "take.failed" }, ignored);
    ASSERT_TRUE(test::eventually([&] { return server.notified().size() == 4; }));
    EXPECT_EQ(server.notified()[3].replaces, 0u);

    // A click on a banner that was taken back, or one that no banner of ours shows, is nobody's.
    server.invoke(takeFailed, "default");
    server.invoke(4711, "default");
    server.invoke(update, "default");
    EXPECT_TRUE(eventuallyWithEvents([&] { return heard.heard().size() == 4; }));
    EXPECT_EQ(heard.heard().back(), (std::pair<std::string, std::string> { "default", "velmot.update" }));
    EXPECT_TRUE(notifySend.calls().empty()) << "the centre's banners do not go through the tool";
    centre.setDelegate(nullptr);
}

// A machine on a session bus of its own, with the real banner tool on PATH.
class AppPlatformBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::SessionBus::available())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        if (!Environment::onSearchPath("notify-send"))
            GTEST_SKIP() << "notify-send is not installed (scripts/setup installs libnotify-bin)";
        test::qtApp();
        bus_.emplace(env.home() / "bus");
        address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    }
    const test::SessionBus& bus() const { return *bus_; }

    SimEnvironment env;
    std::optional<test::SessionBus> bus_;
    std::optional<ScopedEnv> address_;
};

// Whatever the road, the service receives a body as written: the centre's banners inside a bundle,
// and the scripting tool's outside one through the real `notify-send`, which reads C escapes in a
// body. A service that draws markup reads the escaped body back into the same text.
TEST_F(AppPlatformBusTest, aBodyReachesTheServiceAsWrittenOnBothRoads)
{
    const std::string body = R"(Desk\Mic C:\new \\ and \0 then "the rest" & <more>)";
    for (bool markup : { false, true }) {
        SCOPED_TRACE(markup ? "a service that draws markup" : "a service that does not");
        test::NotificationServer server(bus().address(), markup ? std::vector<std::string> { "body", "body-markup" } : std::vector<std::string> { "body" });
        AppPlatform machine(env.runLoop(), env.clock());
        auto& platform = machine.platform();
        platform.notifications.add({ "inside", "Inside", body, {}, {} }, [](std::optional<std::string>) {});
        (void)platform.tools.spawn("/usr/bin/osascript",
            { "-e", "display notification " + Notifications::appleScriptQuote(body) + " with title \"Outside\"" },
            Stdio::null, Stdio::null);
        ASSERT_TRUE(test::eventually([&] { return server.notified().size() == 2; }));
        for (const auto& shown : server.notified()) {
            SCOPED_TRACE(shown.title);
            EXPECT_EQ(markup ? test::shownWithMarkup(shown.body) : std::optional(shown.body), body);
        }
    }
}

// A service that owns its name and never answers holds neither the caller nor a quit, on either
// road: what is still queued for the desktop at quit gets its grace and is then dropped, with one
// line each, and the tool waiting on the service is ended.
TEST_F(AppPlatformBusTest, aServiceThatNeverAnswersHoldsNoQuit)
{
    test::NotificationServer server(bus().address(), { "body" }, false);
    KeptLog log;
    {
        AppPlatform machine(env.runLoop(), env.clock());
        auto& platform = machine.platform();
        for (const char* id : { "one", "two", "three" })
            platform.notifications.add({ id, id, "body", {}, {} }, [](std::optional<std::string>) {});
        for (const char* title : { "four", "five" })
            (void)platform.tools.spawn("/usr/bin/osascript",
                { "-e", std::string("display notification \"body\" with title \"") + title + "\"" }, Stdio::null,
                Stdio::null);
        ASSERT_TRUE(test::eventually([&] { return server.calls("GetCapabilities") >= 2; }))
            << "both roads are waiting on the service";
    }
    auto lines = log.lines();
    EXPECT_EQ(lines.size(), 2u);
    auto said = [&](const std::string& text) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said("desktop notifications: 3 left undone at quit"));
    EXPECT_TRUE(said("desktop banners: 2 left undone at quit"));
}

// A session bus that takes connections and never answers holds no quit either, on either road:
// neither the service's road nor the tool's asks such a bus through a client library that would
// wait on it without a bound.
TEST_F(AppPlatformBusTest, aBusThatNeverAnswersHoldsNoQuit)
{
    std::optional<test::MuteBus> mute(std::in_place, env.home() / "mute");
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", mute->address());
    KeptLog log;
    {
        AppPlatform machine(env.runLoop(), env.clock());
        auto& platform = machine.platform();
        platform.notifications.add({ "one", "one", "body", {}, {} }, [](std::optional<std::string>) {});
        (void)platform.tools.spawn("/usr/bin/osascript", { "-e", "display notification \"body\" with title \"two\"" },
            Stdio::null, Stdio::null);
    }
    mute.reset();
    // Bounded, not timed: the machine goes at all (a client library would wait for minutes).
    for (const auto& line : log.lines())
        EXPECT_NE(line.find("left undone at quit"), std::string::npos) << line;
}

} // namespace
} // namespace velmot::platform::sim
