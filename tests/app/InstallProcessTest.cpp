#include "Eventually.hpp"
#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "VelmotProcess.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"

#include <algorithm>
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

    std::optional<platform::Pid> agentPid()
    {
        platform::sim::SimLaunchd launchd([this] { return simdir_ / "launchd.json"; }, ::getuid(), nullptr);
        for (const auto& job : launchd.jobs())
            if (job.label == "com.velmot.Velmot")
                return job.pid;
        return std::nullopt;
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

// The installed agent, which launchd starts, shows its banners on the desktop: two silent takes in
// a row end in a problem whose banner reaches the desktop's `notify-send` once, with its title,
// and with its body in the form the desktop's notification service shows as written: escaped for
// a service that draws markup in bodies, as it is for one that does not.
struct DesktopBannerCase {
    const char* name;
    std::vector<std::string> capabilities;
    std::string device;
    // What `notify-send` is given for the device's name.
    std::string given;
};

void PrintTo(const DesktopBannerCase& c, std::ostream* out) { *out << c.name; }

class InstalledAgentBannerTest : public InstallProcessTest, public ::testing::WithParamInterface<DesktopBannerCase> { };

TEST_P(InstalledAgentBannerTest, reachesTheDesktopOnceAndShowsItsTextAsWritten)
{
    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    const auto& c = GetParam();
    const std::string rest = " picked up nothing but silence. Is the microphone on and unmuted?";
    test::SessionBus bus(home_.path() / "bus");
    test::NotificationServer server(bus.address(), c.capabilities);
    test::RecordingTool notifySend(home_.path() / "desktop-bin", "notify-send");
    const char* path = std::getenv("PATH");
    environment_ = test::Process::currentWith({ { "VELMOT_SIM_DIR", simdir_.string() },
        { "PATH", notifySend.folder().string() + ":" + (path ? path : "/usr/bin:/bin") },
        { "DBUS_SESSION_BUS_ADDRESS", bus.address() } });
    // Two takes of two seconds in a row that hear nothing but the device's silence.
    testing::writeFile(simdir_ / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": []},
            "devices": [{"name": )" + nlohmann::json(c.device).dump() + R"(, "default": true}],
            "person": [{"at": 0.5, "press": "fn"}, {"at": 2.5, "release": "fn"},
                       {"at": 3.5, "press": "fn"}, {"at": 5.5, "release": "fn"}]})");
    const fs::path log = home_.path() / "Library/Logs/velmot.err.log";
    auto logged = [&] { return fs::exists(log) ? testing::contents(log) : std::string(); };
    std::string out;

    ASSERT_EQ(velmot("install", { "install", "--launch-at-login" }, out), 0);
    agent_ = agentPid();
    ASSERT_TRUE(agent_) << "the agent runs from the installed bundle";
    ASSERT_TRUE(test::eventually([&] { return logged().find("problem: Velmot heard only silence") != std::string::npos; },
        std::chrono::seconds(120)))
        << logged();
    EXPECT_TRUE(test::eventually([&] { return !notifySend.calls().empty(); }, std::chrono::seconds(60)))
        << "the banner never reached notify-send\n"
        << logged();
    ASSERT_EQ(velmot("uninstall", { "install", "--uninstall" }, out), 0);
    ASSERT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*agent_); }));

    const std::vector<std::string> expected { "--app-name=Velmot", "--", "Velmot heard only silence", c.given + rest };
    EXPECT_EQ(notifySend.calls(), std::vector<std::vector<std::string>> { expected });
    if (std::find(c.capabilities.begin(), c.capabilities.end(), "body-markup") != c.capabilities.end()) {
        EXPECT_EQ(test::shownWithMarkup(c.given + rest), c.device + rest) << "what the service shows";
    }
    EXPECT_GE(server.asked(), 1) << "the agent asked the service what it draws";
}

INSTANTIATE_TEST_SUITE_P(InstallProcessTest, InstalledAgentBannerTest,
    ::testing::Values(
        DesktopBannerCase { "markup", { "actions", "body", "body-markup" }, "R&D <b>Desk</b> Mic",
            "R&amp;D &lt;b&gt;Desk&lt;/b&gt; Mic" },
        DesktopBannerCase { "markupAroundTheName", { "body", "body-markup" }, "<Desk Mic>", "&lt;Desk Mic&gt;" },
        DesktopBannerCase { "plain", { "actions", "body" }, "R&D <b>Desk</b> Mic", "R&D <b>Desk</b> Mic" }),
    [](const ::testing::TestParamInfo<DesktopBannerCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmot
