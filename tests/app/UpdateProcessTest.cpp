#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "ProgramCopy.hpp"
#include "TricklingServer.hpp"
#include "UpdateFixtures.hpp"
#include "VelmotProcess.hpp"
#include "FileHelpers.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"
#include "velmot/platform/sim/tools/Strip.hpp"

#include <csignal>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PropertyDict;
using test::Entry;
using ::testing::HasSubstr;
using ::testing::Not;

// Velmot updating itself as a person sees it: a scratch bundle in a temporary home, its feed and
// archives served on 127.0.0.1 and signed with a key made here, the agent and the installer as
// processes of their own, and launchd's comeback job run by the simulated launchd.
class UpdateProcessTest : public ::testing::Test {
protected:
    UpdateProcessTest()
    {
        fs::create_directories(executable().parent_path());
        linkProgram(bundle());
        test::placeFile(fs::path(VELMOT_BUILD_DIR) / platform::UpdateFramework::installerProcessName(),
            bundle() / "Contents/Frameworks/VelmotUpdate.framework/Versions/B"
                / platform::UpdateFramework::installerProcessName());
        testing::writeFile(bundle() / "Contents/Info.plist", PropertyList::xml(info("1", platform::kBundleIdentifier)));
    }
    ~UpdateProcessTest() override
    {
        // An agent the comeback job reopened is nobody's child here.
        if (auto agent = platform::posix::AgentLock().holder(); agent && *agent > 0)
            ::kill(*agent, SIGKILL);
    }

    fs::path bundle() const { return home_.path() / "Applications/Velmot.app"; }
    fs::path executable() const { return bundle() / "Contents/MacOS/velmot"; }
    fs::path simdir() const { return home_.path() / ".local/state/velmot-sim"; }
    fs::path attemptFile() const { return UpdateAttempt::url(home_.path()); }
    std::string build() const
    {
        return platform::bundleInfo<std::string>(bundle(), "CFBundleVersion", PrivateFile::Limit::document).value_or("");
    }

    // The information list of a build that reads the test's feed.
    PropertyDict info(const std::string& build, std::string_view identifier) const
    {
        auto info = platform::builtInInfo();
        info["CFBundleIdentifier"] = std::string(identifier);
        info["CFBundleVersion"] = build;
        info[std::string(platform::UpdateSettings::kFeedURLKey)] = feedURL_;
        info[std::string(platform::UpdateSettings::kPublicKeyKey)] = key_.publicBase64();
        return info;
    }
    // Build 2 as the feed ships it. A sanitizer build of the executable is far larger than a
    // server reply may be, so the archive carries a stand-in; once the new bundle is in place the
    // built executable is linked in to start it.
    std::string archive(std::string_view identifier) const
    {
        return test::tarOf({ { Entry::folder, "Velmot.app/", "" },
            { Entry::file, "Velmot.app/Contents/Info.plist", PropertyList::xml(info("2", identifier)) },
            { Entry::file, "Velmot.app/Contents/MacOS/velmot", "build 2" } });
    }

    // The executable with the libraries it loads from its own folder.
    static void linkProgram(const fs::path& bundle) { test::placeProgram(bundle / "Contents/MacOS/velmot"); }

    test::Process agent(const std::string& name)
    {
        return test::Process(home_.path(), name, executable().string(), { "run", "--skip-doctor" });
    }
    static bool says(const test::Process& process, std::string_view line)
    {
        return process.err().find(line) != std::string::npos;
    }

    platform::sim::TemporaryHome home_;
    test::KeyPair key_;
    test::FeedServer feeds_;
    std::string feedURL_ = feeds_.url("/appcast.xml");
};

TEST_F(UpdateProcessTest, anUpdateDownloadedWhileRunningIsInstalledWhenVelmotQuits)
{
    feeds_.publish(key_, "2", archive(platform::kBundleIdentifier));
    {
        auto first = agent("first");
        // The scheduled check of a first launch runs at once and stages the update for the quit.
        ASSERT_TRUE(test::eventually([&] { return says(first, "update: 2.0 (2) is downloaded and verified"); }))
            << first.err();
        ::kill(first.pid(), SIGTERM);
        EXPECT_EQ(first.wait(), 0) << first.err();
        EXPECT_THAT(first.err(), Not(HasSubstr("update: the installer")));
    }
    auto attempt = UpdateAttempt::read(attemptFile());
    ASSERT_TRUE(attempt) << "the quit records the install it hands over";
    EXPECT_EQ(attempt->build, "2");

    // The installer swaps the new bundle in once the agent is gone.
    auto aside = bundle();
    aside += ".old";
    ASSERT_TRUE(test::eventually([&] { return build() == "2" && !fs::exists(aside); }));
    EXPECT_EQ(testing::contents(executable()), "build 2");

    linkProgram(bundle());
    auto second = agent("second");
    ASSERT_TRUE(test::eventually([&] { return says(second, "^C to quit"); })) << second.err();
    EXPECT_FALSE(fs::exists(attemptFile())) << "build 2 found its own install done";
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.err();
}

// The feed served by a server that sends it a byte at a time, never to the end.
class UpdateQuitProcessTest : public UpdateProcessTest {
protected:
    UpdateQuitProcessTest()
    {
        feedURL_ = trickling_.url() + "/appcast.xml";
        testing::writeFile(bundle() / "Contents/Info.plist", PropertyList::xml(info("1", platform::kBundleIdentifier)));
    }

    test::TricklingServer trickling_ { [](const std::string& target) {
        using Reply = test::TricklingServer::Reply;
        return target == "/appcast.xml" ? Reply::trickle("<updates>") : Reply::answer(404);
    } };
};

TEST_F(UpdateQuitProcessTest, aSignalWhileTheFeedTricklesInEndsTheAgentAtOnceAndFetchesNothingMore)
{
    auto running = agent("agent");
    ASSERT_TRUE(test::eventually([&] { return trickling_.saw("/appcast.xml"); })) << running.err();
    auto sent = std::chrono::steady_clock::now();
    ::kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait(10s), 0) << running.err();
    RecordProperty("ms_to_exit_feedTrickled",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()));
    EXPECT_EQ(trickling_.targets(), std::vector<std::string> { "/appcast.xml" }) << "nothing is fetched after the signal";
    EXPECT_THAT(running.err(), Not(HasSubstr("update: "))) << "the cancelled check is not told";
}

// An update of a great many files: the unpack, not the download, is under way when the signal
// comes, tens of thousands of files in. The agent ends without waiting for them to be removed, and
// the next start empties staging.
TEST_F(UpdateProcessTest, aSignalWhileAnUpdateUnpacksEndsTheAgentAtOnceAndTheNextStartEmptiesStaging)
{
    std::vector<Entry> entries { { Entry::folder, "Velmot.app/", "" },
        { Entry::file, "Velmot.app/Contents/Info.plist", PropertyList::xml(info("2", platform::kBundleIdentifier)) } };
    for (int folder = 0; folder < 150; ++folder)
        for (int file = 0; file < 1000; ++file)
            entries.push_back({ Entry::file, "Velmot.app/Contents/Resources/" + std::to_string(folder) + "/" + std::to_string(file), "" });
    feeds_.publish(key_, "2", test::tarOf(entries, true));
    auto staging = platform::UpdateFramework::stagingFolder(home_.path());
    {
        auto running = agent("agent");
        // A loaded machine takes its time to fetch and read 150,000 entries.
        ASSERT_TRUE(test::eventually([&] { return fs::exists(staging / "Velmot.app/Contents/Resources/50/0"); }, 300s))
            << running.err();
        auto sent = std::chrono::steady_clock::now();
        ::kill(running.pid(), SIGTERM);
        EXPECT_EQ(running.wait(10s), 0) << running.err();
        RecordProperty("ms_to_exit_updateUnpacking",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()));
        EXPECT_TRUE(fs::exists(staging / "Velmot.app/Contents/Resources/0/0"))
            << "the quit waited for what the unpack wrote to be removed";
        EXPECT_THAT(running.err(), Not(HasSubstr("downloaded and verified")));
    }

    // Nothing newer is offered now: only the start itself empties staging.
    feeds_.publish(key_, "1", archive(platform::kBundleIdentifier));
    auto next = agent("next");
    ASSERT_TRUE(test::eventually([&] { return says(next, "^C to quit"); })) << next.err();
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(staging) || fs::is_empty(staging); }, 300s)) << next.err();
    ::kill(next.pid(), SIGTERM);
    EXPECT_EQ(next.wait(), 0) << next.err();
}

// A suite of its own: the comeback job's script waits some seconds of its own.
class UpdateComebackProcessTest : public UpdateProcessTest { };

TEST_F(UpdateComebackProcessTest, whenTheInstallerRefusesTheUpdateTheComebackJobReopensTheOldBuild)
{
    // Not a Velmot bundle, though signed: the installer leaves the old one in place.
    feeds_.publish(key_, "2", archive("com.example.other"));
    // Only the person's check runs, from the menu; the prompt's first answer installs at once.
    testing::writeFile(home_.path() / "Library/Preferences/com.velmot.Velmot.plist",
        PropertyList::xml(PropertyDict { { std::string(platform::UpdateFramework::kAutomaticChecksKey), false } }));
    testing::writeFile(simdir() / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Check for Updates…"}]})");

    pid_t first = 0;
    {
        auto running = agent("first");
        first = running.pid();
        EXPECT_EQ(running.wait(40s), 0) << running.err();
        EXPECT_THAT(running.err(), Not(HasSubstr("updates unavailable")));
        EXPECT_THAT(running.err(), Not(HasSubstr("no row to click")));
        EXPECT_THAT(running.err(), HasSubstr("update: 2.0 (2) is downloaded and verified"));
    }
    // The copy the job reopens must not click the row again.
    fs::remove(simdir() / "scenario.json");
    auto attempt = UpdateAttempt::read(attemptFile());
    ASSERT_TRUE(attempt) << "the install now records its attempt";
    EXPECT_EQ(attempt->build, "2");
    EXPECT_FALSE(attempt->announced);

    // Once the agent and the installer are gone, the job opens the old build again.
    platform::posix::AgentLock lock;
    std::optional<platform::Pid> reopened;
    ASSERT_TRUE(test::eventually(
        [&] {
            reopened = lock.holder();
            return reopened && *reopened != first;
        },
        45s));
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(*reopened) / "exe"), executable());
    EXPECT_EQ(build(), "1");
    EXPECT_EQ(testing::contents(simdir() / "opened.txt"), bundle().string() + "\n");
    // The old build, back, sees the update did not go in; the job has removed itself.
    EXPECT_TRUE(test::eventually([&] {
        auto record = UpdateAttempt::read(attemptFile());
        return record && record->announced;
    }));
    EXPECT_TRUE(test::eventually([&] {
        return testing::contents(simdir() / "launchd.json").find("com.velmot.Velmot.relaunch") == std::string::npos;
    }));
    ::kill(*reopened, SIGTERM);
    EXPECT_TRUE(test::eventually([&] { return !platform::sim::SimLaunchd::alive(*reopened); }));
}

// The README's road on the simulated machine: `install --launch-at-login`, the installed bundle
// pointed at a feed of one's own, the agent restarted with the README's command and a check asked
// for from the menu; the feed serves the installed bundle itself as the next build.
class UpdateRoadProcessTest : public ::testing::Test {
protected:
    ~UpdateRoadProcessTest() override
    {
        if (auto agent = platform::posix::AgentLock().holder(); agent && *agent > 0)
            ::kill(*agent, SIGKILL);
    }

    fs::path simdir() const { return home_.path() / ".local/state/velmot-sim"; }
    fs::path bundle() const { return simdir() / "Applications/velmot.app"; }
    fs::path executable() const { return bundle() / "Contents/MacOS/velmot"; }
    fs::path log() const { return home_.path() / "Library/Logs/velmot.err.log"; }
    PropertyDict info() const
    {
        auto list = PropertyList::parse(testing::contents(bundle() / "Contents/Info.plist"));
        return list && list->get<PropertyDict>() ? *list->get<PropertyDict>() : PropertyDict {};
    }
    static std::string text(const PropertyDict& dict, const std::string& key)
    {
        auto found = dict.find(key);
        auto* value = found == dict.end() ? nullptr : found->second.get<std::string>();
        return value ? *value : "";
    }
    std::optional<platform::Pid> agent() const { return platform::posix::AgentLock().holder(); }
    bool runsTheBundle(platform::Pid pid) const
    {
        std::error_code error;
        return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error) == executable();
    }

    platform::sim::TemporaryHome home_;
    test::KeyPair key_;
    test::FeedServer feeds_;
};

TEST_F(UpdateRoadProcessTest, anInstalledBundleUpdatesFromALoopbackFeedAndTheNewBuildRuns)
{
    {
        test::Velmot install(home_.path(), "install", { "install", "--launch-at-login" });
        ASSERT_EQ(install.wait(), 0) << install.err();
    }
    std::optional<platform::Pid> first;
    ASSERT_TRUE(test::eventually([&] { return (first = agent()) && runsTheBundle(*first); }, 120s)) << testing::contents(log());
    for (const char* part : { "Contents/MacOS/velmot", "Contents/MacOS/libvelmot_qt.so",
             "Contents/Frameworks/VelmotUpdate.framework/Versions/B/VelmotInstaller" }) {
        auto bytes = testing::contents(bundle() / part);
        EXPECT_EQ(platform::sim::withoutDebugSections(bytes), bytes) << part << " carries no debug information";
    }

    // The two keys of the README, and the next build: the installed bundle as it now stands.
    auto current = info();
    current[std::string(platform::UpdateSettings::kFeedURLKey)] = feeds_.url("/appcast.xml");
    current[std::string(platform::UpdateSettings::kPublicKeyKey)] = key_.publicBase64();
    testing::writeFile(bundle() / "Contents/Info.plist", PropertyList::xml(current));
    auto next = std::to_string(std::stoll(text(current, "CFBundleVersion")) + 1);
    auto shipped = current;
    shipped["CFBundleVersion"] = next;
    auto archive = test::tarOf(test::entriesOf(bundle(), "velmot.app", { { "Contents/Info.plist", PropertyList::xml(shipped) } }), true);
    RecordProperty("update_archive_bytes", std::to_string(archive.size()));
    std::printf("the installed bundle's archive: %zu bytes\n", archive.size());
    EXPECT_LE(archive.size(), size_t { 64 } << 20) << "an agent takes an archive of at most 64 MB";
    feeds_.publish(key_, next, archive);

    // The first start stored its check time: the person asks for a check, from the menu.
    testing::writeFile(simdir() / "scenario.json", R"({"person": [{"at": 0.5, "menu": "Check for Updates…"}]})");
    test::Process restart(home_.path(), "restart", "/bin/sh",
        { "-c", R"("${VELMOT_SIM_DIR:-$HOME/.local/state/velmot-sim}/bin/launchctl" kickstart -k gui/$(id -u)/com.velmot.Velmot)" });
    ASSERT_EQ(restart.wait(), 0) << restart.err();

    ASSERT_TRUE(test::eventually([&] {
        return testing::contents(log()).find("update: 2.0 (" + next + ") is downloaded and verified") != std::string::npos;
    }, 120s)) << testing::contents(log());
    // The prompt's first answer installs at once; the relaunch opens the new build.
    std::optional<platform::Pid> updated;
    ASSERT_TRUE(test::eventually([&] {
        return text(info(), "CFBundleVersion") == next && (updated = agent()) && *updated != *first && runsTheBundle(*updated)
            && !fs::exists(UpdateAttempt::url(home_.path()));
    }, 120s)) << testing::contents(log());
    fs::remove(simdir() / "scenario.json");
    EXPECT_THAT(testing::contents(log()), Not(HasSubstr("update: the installer")));
}

} // namespace
} // namespace velmot
