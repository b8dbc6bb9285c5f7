#include "Eventually.hpp"
#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "UpdateFixtures.hpp"
#include "VelmotProcess.hpp"
#include "app/desktop/Desktop.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"

#include "velmot/audio/WAVWriter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::Velmot;
using ::testing::HasSubstr;

// What this machine's own install roots hold, as far as an install of Velmot could touch them.
std::vector<fs::file_type> hostRoots()
{
    std::vector<fs::file_type> types;
    for (const char* path : { "/Applications", "/Applications/velmot.app", "/usr/local/bin/velmot" }) {
        std::error_code error;
        types.push_back(fs::symlink_status(path, error).type());
    }
    return types;
}

// A person following `velmot setup` on the simulated machine: `install --launch-at-login`, then
// `install --uninstall`, each a process of its own with the simulated system's folder chosen and
// the home a scratch folder.
class InstallProcessTest : public ::testing::Test {
protected:
    ~InstallProcessTest() override
    {
        // The agent launchd started is nobody's child here; it goes before its home does.
        if (agent_ && platform::sim::SimLaunchd::alive(*agent_))
            ::kill(*agent_, SIGKILL);
    }

    int velmot(const std::string& name, std::vector<std::string> args, std::string& out)
    {
        Velmot process(home_.path(), name, std::move(args), environment_);
        int status = process.wait();
        out = process.out();
        EXPECT_EQ(status, 0) << name << ": " << process.err();
        return status;
    }

    // What the installed agent has written to its log so far.
    std::string agentLog() const
    {
        const fs::path log = home_.path() / "Library/Logs/velmot.err.log";
        return fs::exists(log) ? testing::contents(log) : std::string();
    }

    std::optional<platform::Pid> agentPid()
    {
        platform::sim::SimLaunchd launchd([this] { return simdir_ / "launchd.json"; }, ::getuid(), nullptr);
        for (const auto& job : launchd.jobs())
            if (job.label == "com.velmot.Velmot")
                return job.pid;
        return std::nullopt;
    }

    // A second and a half of a voice-loud tone, as "speech.wav" for the scenario's person.
    void writeVoice() const
    {
        std::vector<float> samples(24000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / 16000));
        auto voice = WAVWriter::data(samples, 16000);
        testing::writeFile(simdir_ / "speech.wav", std::string(voice.begin(), voice.end()));
    }
    // The agent's environment on a desktop whose session bus is `bus`, with `folder` first on PATH.
    void onDesktop(const test::SessionBus& bus, const std::optional<fs::path>& folder = std::nullopt)
    {
        const char* path = std::getenv("PATH");
        const std::string rest = path ? path : "/usr/bin:/bin";
        environment_ = test::Process::currentWith({ { "VELMOT_SIM_DIR", simdir_.string() },
            { "PATH", folder ? folder->string() + ":" + rest : rest }, { "DBUS_SESSION_BUS_ADDRESS", bus.address() } });
    }

    platform::sim::TemporaryHome home_;
    fs::path simdir_ = home_.path() / "machine";
    std::vector<std::string> environment_ = test::Process::currentWith({ { "VELMOT_SIM_DIR", simdir_.string() } });
    std::optional<platform::Pid> agent_;
};

TEST_F(InstallProcessTest, anInstallLandsInTheSimulatedMachineAndTheUninstallTakesItAway)
{
    const auto host = hostRoots();
    const fs::path bundle = simdir_ / "Applications/velmot.app";
    const fs::path executable = bundle / "Contents/MacOS/velmot";
    std::string out;

    ASSERT_EQ(velmot("setup", { "setup" }, out), 0);
    EXPECT_THAT(out, HasSubstr("velmot install --launch-at-login"));

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    EXPECT_THAT(out, HasSubstr("  binary: " + executable.string() + "\n"));
    EXPECT_TRUE(fs::is_regular_file(executable));
    EXPECT_TRUE(agent_) << "the agent runs from the installed bundle";
    EXPECT_EQ(hostRoots(), host) << "nothing of this machine's own /Applications or /usr/local/bin changes";

    // A command link into the bundle, as a person may have made one.
    const fs::path link = simdir_ / "usr/local/bin/velmot";
    fs::create_directories(link.parent_path());
    fs::create_symlink(executable, link);

    ASSERT_EQ(velmot("uninstall", { "install", "--uninstall" }, out), 0);
    EXPECT_EQ(out,
        "✓ launch-at-login removed\n✓ removed " + bundle.string() + "\n  " + link.string()
            + " now dangles — remove it with:\n    rm " + link.string() + "\n");
    EXPECT_FALSE(fs::exists(simdir_ / "Applications")) << "the folder the install made goes too";
    if (agent_) {
        EXPECT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*agent_); }));
    }
    EXPECT_EQ(hostRoots(), host);
}

// The install finds an empty applications folder (as a Mac has one): the removal leaves it there,
// empty, as it was.
TEST_F(InstallProcessTest, anApplicationsFolderThatWasThereBeforeTheInstallStaysAfterTheUninstall)
{
    const fs::path applications = simdir_ / "Applications";
    fs::create_directories(applications);
    std::string out;

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_EQ(velmot("uninstall", { "install", "--uninstall" }, out), 0);
    EXPECT_THAT(out, HasSubstr("✓ removed " + (applications / "velmot.app").string() + "\n"));
    ASSERT_TRUE(fs::is_directory(applications));
    EXPECT_TRUE(fs::is_empty(applications)) << "nothing of the install is left in it";
}

// The installed agent, which launchd starts, shows its banners on the desktop's notification
// service itself: two silent takes in a row end in a problem whose banner the service shows once,
// with the app's name, its title, its body in the form the service shows as written (escaped for a
// service that draws markup in bodies, as it is for one that does not), a click on it and the
// "Open Mic Check" action. A take that lands words next takes the banner back.
struct DesktopBannerCase {
    const char* name;
    std::vector<std::string> capabilities;
    std::string device;
    // What the service is given for the device's name.
    std::string given;
};

void PrintTo(const DesktopBannerCase& c, std::ostream* out) { *out << c.name; }

class InstalledAgentBannerTest : public InstallProcessTest, public ::testing::WithParamInterface<DesktopBannerCase> {};

TEST_P(InstalledAgentBannerTest, showsItsProblemOnTheNotificationServiceAndTakesItBack)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    const auto& c = GetParam();
    const std::string rest = " picked up nothing but silence. Is the microphone on and unmuted?";
    test::SessionBus bus(home_.path() / "bus");
    test::NotificationServer server(bus.address(), c.capabilities);
    test::RecordingTool notifySend(home_.path() / "desktop-bin", "notify-send");
    onDesktop(bus, notifySend.folder());
    writeVoice();
    // Two takes of two seconds in a row that hear nothing but the device's silence, then one that
    // lands words.
    testing::writeFile(simdir_ / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["hello world"]},
            "devices": [{"name": )" + nlohmann::json(c.device).dump() + R"(, "default": true}],
            "person": [{"at": 0.5, "press": "fn"}, {"at": 2.5, "release": "fn"},
                       {"at": 3.5, "press": "fn"}, {"at": 5.5, "release": "fn"},
                       {"at": 9.0, "press": "fn"}, {"at": 9.0, "speak": "speech.wav"}, {"at": 11.0, "release": "fn"}]})");
    std::string out;

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_TRUE(agent_) << "the agent runs from the installed bundle";
    ASSERT_TRUE(test::eventually([&] { return !server.notified().empty(); }, std::chrono::seconds(120)))
        << "the banner never reached the service\n"
        << agentLog();
    ASSERT_TRUE(test::eventually([&] { return !server.closed().empty(); }, std::chrono::seconds(120)))
        << "the banner was never taken back\n"
        << agentLog();
    ASSERT_EQ(velmot("uninstall", { "install", "--uninstall" }, out), 0);
    ASSERT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*agent_); }));

    const auto shown = server.notified();
    ASSERT_EQ(shown.size(), 1u) << agentLog();
    EXPECT_EQ(shown[0].app, "Velmot");
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[0].title, "Velmot heard only silence");
    EXPECT_EQ(shown[0].body, c.given + rest);
    EXPECT_EQ(shown[0].actions, (std::vector<std::string> { "default", "", "velmot.open-mic-check", "Open Mic Check" }));
    EXPECT_EQ(server.closed(), std::vector<uint32_t> { shown[0].id });
    if (std::find(c.capabilities.begin(), c.capabilities.end(), "body-markup") != c.capabilities.end()) {
        EXPECT_EQ(test::shownWithMarkup(c.given + rest), c.device + rest) << "what the service shows";
    }
    EXPECT_GE(server.asked(), 1) << "the agent asked the service what it draws";
    EXPECT_TRUE(notifySend.calls().empty()) << "inside its bundle the agent does not use the tool";
}

INSTANTIATE_TEST_SUITE_P(InstallProcessTest, InstalledAgentBannerTest,
    ::testing::Values(
        DesktopBannerCase { "markup", { "actions", "body", "body-markup" }, "R&D <b>Desk</b> Mic",
            "R&amp;D &lt;b&gt;Desk&lt;/b&gt; Mic" },
        DesktopBannerCase { "markupAroundTheName", { "body", "body-markup" }, "<Desk Mic>", "&lt;Desk Mic&gt;" },
        DesktopBannerCase { "plain", { "actions", "body" }, R"(R&D <b>Desk</b>\Mic C:\new \0)",
            R"(R&D <b>Desk</b>\Mic C:\new \0)" }),
    [](const ::testing::TestParamInfo<DesktopBannerCase>& info) { return std::string(info.param.name); });

// The person's answers to the installed agent's banners on the desktop come back to it: the
// silent takes' "Open Mic Check" opens the Mic Check, which opens the microphone for itself.
TEST_F(InstallProcessTest, theOpenMicCheckActionOnTheDesktopOpensTheMicCheck)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::SessionBus bus(home_.path() / "bus");
    for (const char* tool : { "Xvfb", "trayer" })
        if (!desktop::onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs xvfb and trayer)";
    // The Mic Check opens from the agent's icon, which stands in a tray.
    desktop::Desktop desktop(home_.path());
    test::NotificationServer server(bus.address(), { "actions", "body" });
    environment_ = test::Process::currentWith({ { "VELMOT_SIM_DIR", simdir_.string() },
        { "DBUS_SESSION_BUS_ADDRESS", bus.address() }, { "DISPLAY", desktop.display() }, { "QT_QPA_PLATFORM", "xcb" },
        { "WAYLAND_DISPLAY", std::nullopt } });
    testing::writeFile(simdir_ / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": []},
            "person": [{"at": 0.5, "press": "fn"}, {"at": 2.5, "release": "fn"},
                       {"at": 3.5, "press": "fn"}, {"at": 5.5, "release": "fn"}]})");
    std::string out;

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(test::eventually([&] { return !server.notified().empty(); }, std::chrono::seconds(120)))
        << "the banner never reached the service\n"
        << agentLog();
    const auto shown = server.notified().front();
    ASSERT_EQ(shown.actions, (std::vector<std::string> { "default", "", "velmot.open-mic-check", "Open Mic Check" }));
    EXPECT_EQ(agentLog().find("· mic check"), std::string::npos) << "nothing opened the Mic Check before";
    server.invoke(shown.id, "velmot.open-mic-check");
    EXPECT_TRUE(test::eventually([&] { return agentLog().find("· mic check") != std::string::npos; }, std::chrono::seconds(120)))
        << "the Mic Check did not open\n"
        << agentLog();
}

// A click on the installed agent's update banner on the desktop checks for updates now: the
// feed is asked again.
TEST_F(InstallProcessTest, aClickOnTheUpdateBannerOnTheDesktopAsksTheFeedAgain)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::SessionBus bus(home_.path() / "bus");
    test::NotificationServer server(bus.address(), { "actions", "body" });
    onDesktop(bus);
    std::string out;
    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_TRUE(agent_);
    // The first start checks the bundle's own feed; the agent then ends, and its next start checks
    // the test's feed, which offers a newer build.
    ASSERT_TRUE(test::eventually([&] { return agentLog().find("update: ") != std::string::npos; }, std::chrono::seconds(120)))
        << agentLog();
    ::kill(*agent_, SIGTERM);
    ASSERT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*agent_); }));
    test::KeyPair key;
    test::FeedServer feeds;
    feeds.publish(key, "999999", "not an archive");
    const fs::path plist = simdir_ / "Applications/velmot.app/Contents/Info.plist";
    auto info = *PropertyList::parse(testing::contents(plist))->get<platform::PropertyDict>();
    info[std::string(platform::UpdateSettings::kFeedURLKey)] = feeds.url("/appcast.xml");
    info[std::string(platform::UpdateSettings::kPublicKeyKey)] = key.publicBase64();
    testing::writeFile(plist, PropertyList::xml(info));
    const fs::path preferences = home_.path() / "Library/Preferences/com.velmot.Velmot.plist";
    // A check at the next start, and no download: the banner stands until it is clicked.
    platform::PropertyDict defaults;
    if (fs::exists(preferences))
        defaults = *PropertyList::parse(testing::contents(preferences))->get<platform::PropertyDict>();
    defaults.erase(std::string(platform::UpdateFramework::lastCheckDefaultsKey()));
    defaults[std::string(platform::UpdateFramework::kAutomaticInstallKey)] = false;
    testing::writeFile(preferences, PropertyList::xml(defaults));
    auto asked = [&] {
        auto seen = feeds.server().seen();
        return std::count_if(seen.begin(), seen.end(), [](const auto& request) { return request.target == "/appcast.xml"; });
    };
    test::Process start(home_.path(), "start", "/bin/sh",
        { "-c", "'" + (simdir_ / "bin/launchctl").string() + "' kickstart gui/$(id -u)/com.velmot.Velmot" },
        test::Process::Options { environment_, std::nullopt, SIGKILL });
    ASSERT_EQ(start.wait(), 0) << start.err();
    ASSERT_TRUE(test::eventually([&] { return (agent_ = agentPid()) && platform::sim::SimLaunchd::alive(*agent_); }));
    ASSERT_TRUE(test::eventually([&] { return !server.notified().empty(); }, std::chrono::seconds(120)))
        << "the update banner never reached the service\n"
        << agentLog();
    const auto shown = server.notified().front();
    EXPECT_EQ(shown.title, "Velmot 2.0 is available");
    EXPECT_EQ(shown.actions, (std::vector<std::string> { "default", "" }));
    EXPECT_TRUE(server.closed().empty()) << "the banner still stands";
    const auto before = asked();
    EXPECT_GE(before, 1);
    server.invoke(shown.id, "default");
    EXPECT_TRUE(test::eventually([&] { return asked() > before; }, std::chrono::seconds(120)))
        << "the feed was not asked again\n"
        << agentLog();
}

// A notification service that owns its name and never answers holds the installed agent neither at
// start nor at work nor at quit: takes still land, and a quit drops what is still queued for the
// desktop after its grace, with one line, and ends.
TEST_F(InstallProcessTest, aNotificationServiceThatNeverAnswersHoldsNoTakeAndNoQuit)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::SessionBus bus(home_.path() / "bus");
    test::NotificationServer server(bus.address(), { "body" }, false);
    onDesktop(bus);
    writeVoice();
    // Two silent takes raise a banner that the service never answers; the third lands words.
    testing::writeFile(simdir_ / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["hello world"]},
            "person": [{"at": 0.5, "press": "fn"}, {"at": 2.5, "release": "fn"},
                       {"at": 3.5, "press": "fn"}, {"at": 5.5, "release": "fn"},
                       {"at": 7.0, "press": "fn"}, {"at": 7.0, "speak": "speech.wav"}, {"at": 9.0, "release": "fn"}]})");
    const fs::path typed = simdir_ / "focused-text.txt";
    std::string out;

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(test::eventually([&] { return server.calls("GetCapabilities") > 0; }, std::chrono::seconds(120)))
        << "the banner never reached the service\n"
        << agentLog();
    EXPECT_TRUE(test::eventually(
        [&] { return fs::exists(typed) && testing::contents(typed).find("ello world") != std::string::npos; },
        std::chrono::seconds(120)))
        << "the take did not land\n"
        << agentLog();
    // Bounded, not timed: a quit that waited for the service would take 25 s or more per banner.
    const auto asked = std::chrono::steady_clock::now();
    ::kill(*agent_, SIGTERM);
    ASSERT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*agent_); }, std::chrono::seconds(60)));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("quit_seconds", std::to_string(took));
    EXPECT_LT(took, 15.0) << agentLog();
    EXPECT_THAT(agentLog(), HasSubstr("shutting down"));
}

} // namespace
} // namespace velmot
