/*
 * Exercises the early part of a launch: whether the program ran in this home before, the dropping
 * of retired settings keys, and giveWay(), which either ends the launch with a status or returns
 * with the agent lock held. The giveWay() tests script the simulated machine or the launch
 * support, make the call through statusOf, then compare the status, the error text and the lock.
 * Status 0 means another agent has the job or is getting it, 1 means the lock could not be taken,
 * and no status means this process carries on. Since err() empties the stream as it reads, a later
 * check sees just the text written after the previous one.
 */
#include "app/RunFixture.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::PropertyValue;
using platform::sim::SimApp;
using test::statusOf;

class RunLaunchTest : public test::RunFixture {
protected:
    using Run = velmot::Run;

    // Expected messages and calls are built from the simulated process and bundle, so they hold
    // whatever pid and path the simulation picks.
    platform::Pid self() { return env_.process().pid(); }
    std::string selfText() { return std::to_string(self()); }
    std::string executable() { return env_.bundle().executablePath()->string(); }
    std::optional<nlohmann::json> stored() { return Config::load(); }
};

TEST_F(RunLaunchTest, ranBeforeWhenAnyTraceExists)
{
    fs::path heartbeat = home() / "Library/Application Support/velmot/heartbeat.json";
    // Pins the order as well as the content: heartbeat first, then the settings file.
    EXPECT_EQ(Run::traces(), (std::vector<fs::path> { heartbeat, settingsFile() }));
    struct Case {
        std::string_view name;
        std::vector<fs::path> present;
        PropertyValue lastCheck;
        bool ran;
    };
    // An empty lastCheck stands for no stored value. What counts is that a value is present, not
    // what it says: the integer 0 gives true just as the date string does.
    const Case cases[] = {
        { "fresh Mac", {}, {}, false },
        { "the update framework checked once", {}, PropertyValue(std::string("2026-03-01T08:00:00Z")), true },
        { "a last check of another type still counts", {}, PropertyValue(int64_t(0)), true },
        { "a heartbeat", { heartbeat }, {}, true },
        { "a settings file", { settingsFile() }, {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case wrote; otherwise the heartbeat from one case would still
        // make the next one true. Removing a file that is not there is no error for fs::remove.
        for (const auto& file : Run::traces())
            fs::remove(file);
        for (const auto& file : c.present)
            testing::writeFile(file, "{}");
        EXPECT_EQ(Run::ranBefore(Run::traces(), c.lastCheck), c.ran);
    }
    // With no paths to look for and no stored check there is no trace, so the answer is false even
    // though the last case left a settings file on disk.
    EXPECT_FALSE(Run::ranBefore({}, {}));
}

TEST_F(RunLaunchTest, retiredKeysGoAndEverythingElseStays)
{
    settings(R"({"hotkey": "right-option", "overlay": false, "alerts_ntfy_url": "https://ntfy.example/x", "alerts_ntfy_token": "tk_1"})");
    // Loosens the mode first, so the 0600 found below must come from dropRetired() rewriting the
    // file and not from the way the test created it.
    chmod(settingsFile().c_str(), 0644);
    Config::dropRetired();
    EXPECT_EQ(stored(), (nlohmann::json { { "hotkey", "right-option" }, { "overlay", false } }));
    struct stat info {};
    ::stat(settingsFile().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // With no settings file there is nothing to drop, and the call must not leave a new file
    // behind: a settings file is itself one of the traces that ranBefore() looks for.
    fs::remove(settingsFile());
    Config::dropRetired();
    EXPECT_FALSE(fs::exists(settingsFile()));

    // The curly quotes make this invalid JSON. Although it names a retired key, the file has to
    // stay byte for byte as it was, so that a person's typing mistake does not cost them their
    // settings.
    const std::string broken = "{\"hotkey\": \u201Cright-option\u201D, \"alerts_ntfy_url\": \"x\"}";
    settings(broken);
    Config::dropRetired();
    EXPECT_EQ(testing::contents(settingsFile()), broken);
}

TEST_F(RunLaunchTest, anotherAgentRunning)
{
    for (bool skipDoctor : { false, true }) {
        SCOPED_TRACE(skipDoctor);
        launch_.calls.clear();
        // make() gets default options in both passes, so the process arguments are the one thing
        // that tells a start by the login agent from a start by a person.
        env_.process().setArguments(skipDoctor ? std::vector<std::string> { "velmot", "run", "--skip-doctor" }
                                               : std::vector<std::string> { "velmot" });
        env_.apps().add(SimApp(4242, "com.velmot.Velmot", "Velmot"));

        EXPECT_EQ(statusOf([&] { make().giveWay(); }), 0);
        EXPECT_EQ(err(), "velmot is already running (pid 4242) — leaving it alone\n");
        // Started by the login agent (--skip-doctor), it brings no window of the running one forward.
        EXPECT_EQ(launch_.calls, skipDoctor ? std::vector<std::string> {} : std::vector<std::string> { "askReopen 4242" });
        EXPECT_FALSE(lock_.held());
    }
}

TEST_F(RunLaunchTest, aloneWhenOnlyThisProcessOrAnEndedOneHasTheIdentifier)
{
    // The app is added and then ended, so its identifier still matches while the process is gone.
    // Together with this process's own entry that must not count as another instance.
    env_.apps().add(SimApp(4242, "com.velmot.Velmot", "Velmot"));
    env_.apps().terminate(4242);
    EXPECT_EQ(make().otherRunningInstance(), std::nullopt);
    EXPECT_EQ(statusOf([&] { make().giveWay(); }), std::nullopt);
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(lock_.held());
}

TEST_F(RunLaunchTest, aLockTakenByAnotherCountsEvenBeforeTheWorkspaceListsIt)
{
    // The workspace reads the standard lock; this launch's lock is another file it does not know.
    platform::posix::AgentLock other(home() / "other.lock");
    // The pid 4242 is written to the lock file alone and no such app is added to the workspace, so
    // the message below can name it only by reading the lock.
    ASSERT_EQ(other.take(4242), platform::posix::AgentLock::Taken::yes);
    platform::posix::AgentLock mine(home() / "other.lock");
    auto& s = system_;
    // The members are given by position, with `mine` in the place of the fixture's lock. The order
    // must follow Run::System; neighbours and out keep their defaults.
    Run::System withLock { s.runLoop, s.bundle, s.defaults, s.process, s.fileSystem, mine, s.launch, s.appLocation,
        s.workspace, s.audio, s.platform };

    EXPECT_EQ(statusOf([&] { Run({}, withLock, err_).giveWay(); }), 0);
    EXPECT_EQ(err(), "velmot is already running (pid 4242) — leaving it alone\n");
    EXPECT_FALSE(mine.held());
}

TEST_F(RunLaunchTest, aLockThatCannotBeTakenEndsTheLaunchWithOneLine)
{
    fs::path caches = home() / "Library/Caches/velmot";
    // Declared before the scope that refers to it, so the plan is still alive when the scope ends.
    platform::FaultPlan faults;
    platform::FileFaults::Scope scope(faults);
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
        std::string_view reason;
    };
    // The reason is the text expected after the lock's path. In the third case the lock operation
    // itself fails with EWOULDBLOCK while no holder's pid can be read, so the launch ends with
    // status 1 and not with the "already running" line and status 0.
    const Case cases[] = {
        { "a file in place of the caches folder",
            [&] {
                fs::create_directories(caches.parent_path());
                testing::writeFile(caches, "");
            },
            "Not a directory" },
        { "the lock a symbolic link",
            [&] {
                fs::create_directories(caches);
                fs::create_symlink(home() / "elsewhere.lock", caches / "agent.lock");
            },
            "not a regular file" },
        { "held by a process that does not name itself",
            [&] { faults.fail(lock_.path(), platform::FileOp::lock, EWOULDBLOCK); },
            "held by a process that does not name itself — not starting a second agent" },
        { "a FIFO in the lock's place",
            [&] {
                fs::create_directories(caches);
                // An ASSERT inside the lambda returns from the lambda alone; the loop would still
                // go on to giveWay() after a failed mkfifo.
                ASSERT_EQ(::mkfifo(lock_.path().c_str(), 0600), 0);
            },
            "not a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away whatever the last case left, be it a plain file, a folder, a link or a FIFO.
        // The injected fault is cleared too, or it would also decide the fourth case.
        fs::remove_all(caches);
        faults.clear();
        c.arrange();
        launch_.calls.clear();
        EXPECT_EQ(statusOf([&] { make().giveWay(); }), 1);
        EXPECT_EQ(err(),
            "velmot cannot take its agent lock " + lock_.path().string() + ": " + std::string(c.reason) + "\n");
        EXPECT_FALSE(lock_.held());
        // No recorded call at all: a launch that fails on its lock ends before it asks about the
        // login agent.
        EXPECT_TRUE(launch_.calls.empty());
    }
}

TEST_F(RunLaunchTest, handOverToTheLoginAgent)
{
    // The recorder logs a description that is present as "loaded" and a missing one as "(none)",
    // so this text does not appear in the expected calls.
    launch_.description = "gui/0/com.velmot.Velmot = {\n\tprogram = " + executable() + "\n}";
    launch_.handOff = true;
    env_.bundle().setInfo("CFBundleVersion", std::string("412"));

    EXPECT_EQ(statusOf([&] { make().giveWay(); }), 0);
    EXPECT_EQ(err(), "handing over to the LaunchAgent com.velmot.Velmot\n");
    // The order matters: the description is fetched first, then judged together with this pid and
    // executable, and the comeback is booked last.
    EXPECT_EQ(launch_.calls,
        (std::vector<std::string> { "agentDescription", "shouldHandOff loaded " + selfText() + " " + executable(),
            "scheduleComeback agent=true after=2 waitForInstall=false" }));
    ASSERT_EQ(launch_.comebacks.size(), 1u);
    EXPECT_EQ(launch_.comebacks[0],
        (LaunchSupport::Comeback { .agent = true,
            .after = 2,
            .waitForInstall = false,
            .pid = self(),
            .bundlePath = env_.bundle().bundlePath(),
            .version = "412" }));
    // The lock must be free once this copy leaves, because the login agent's process needs it in
    // turn.
    EXPECT_FALSE(lock_.held());
}

TEST_F(RunLaunchTest, aHandOverThatCannotBeBookedCarriesOn)
{
    launch_.description = "loaded";
    launch_.handOff = true;
    // Booking the comeback fails. If the launch ended anyway, nothing would be arranged to start
    // the agent, so giveWay() returns and this copy keeps the lock.
    launch_.booked = false;
    // An empty value stands for a bundle without a version; the comeback then carries an empty
    // string.
    env_.bundle().setInfo("CFBundleVersion", PropertyValue());

    EXPECT_EQ(statusOf([&] { make().giveWay(); }), std::nullopt);
    EXPECT_EQ(err(), "handing over to the LaunchAgent com.velmot.Velmot\n");
    ASSERT_EQ(launch_.comebacks.size(), 1u);
    EXPECT_EQ(launch_.comebacks[0].version, "");
    // The relaunch job is left as the booking left it.
    EXPECT_EQ(launch_.calls.size(), 3u);
    EXPECT_TRUE(lock_.held());
}

TEST_F(RunLaunchTest, withoutALoginAgentALeftoverRelaunchJobGoes)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> description;
        std::vector<std::string> after;
    };
    // The leftover job is removed just where no login agent is loaded. With one loaded but no
    // hand-over, the calls stop after shouldHandOff and the job is left alone.
    const Case cases[] = {
        { "no login agent", std::nullopt, { "launchctl remove com.velmot.Velmot.relaunch" } },
        { "login agent of another copy, or this process", "loaded", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch_.calls.clear();
        launch_.description = c.description;
        launch_.launchctlStatus = 113; // whatever launchctl answers, the launch goes on
        EXPECT_EQ(statusOf([&] { make().giveWay(); }), std::nullopt);
        EXPECT_EQ(err(), "");
        std::vector<std::string> expected { "agentDescription",
            std::string("shouldHandOff ") + (c.description ? "loaded " : "(none) ") + selfText() + " " + executable() };
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(launch_.calls, expected);
        EXPECT_TRUE(launch_.comebacks.empty());
    }
}

TEST_F(RunLaunchTest, twoAgentsInOneHomeSeeEachOtherThroughTheLock)
{
    // The first launch runs to the point of holding the lock, and keeps it while the second one
    // tries.
    ASSERT_EQ(statusOf([&] { make().giveWay(); }), std::nullopt);
    ASSERT_TRUE(lock_.held());

    // A second process in the same home.
    platform::sim::SimEnvironment second({ .temporaryHome = false });
    platform::Pid realPid = second.process().pid();
    // The second simulated machine works in the same home but gets a pid of its own, 2222, with
    // its app list changed to match. The two share no app list, so the lock file is what connects
    // them.
    second.process().setPid(2222);
    second.apps().terminate(realPid);
    second.apps().add(SimApp(2222, "com.velmot.Velmot", "Velmot"));
    platform::posix::AgentLock secondLock;
    RecordingLaunchSupport secondLaunch;
    AppLocation location(second.bundle(), second.files());
    std::ostringstream secondErr;
    Run::System system {
        .runLoop = second.runLoop(),
        .bundle = second.bundle(),
        .defaults = second.defaults(),
        .process = second.process(),
        .fileSystem = second.files(),
        .agentLock = secondLock,
        .launch = secondLaunch,
        .appLocation = location,
        .workspace = second.workspace(),
        .audio = second.audio(),
        .platform = second.platform(),
    };
    EXPECT_EQ(statusOf([&] { Run({}, system, secondErr).giveWay(); }), 0);
    EXPECT_EQ(secondErr.str(), "velmot is already running (pid " + selfText() + ") — leaving it alone\n");
    EXPECT_FALSE(secondLock.held());

    // Once the first has gone, the next one starts.
    lock_.release();
    // Unlike err(), reading secondErr with str() leaves the text in place, so it is emptied by
    // hand before the next launch.
    secondErr.str({});
    EXPECT_EQ(statusOf([&] { Run({}, system, secondErr).giveWay(); }), std::nullopt);
    EXPECT_EQ(secondErr.str(), "");
    EXPECT_TRUE(secondLock.held());
}

// The launch asks the simulated launchd itself.
TEST_F(RunLaunchTest, onLaunchdTheLoadedAgentOfThisExecutableIsHandedOverToAndALeftoverJobGoesWithoutOne)
{
    auto& p = env_.platform();
    SystemLaunchSupport launch({ p.tools, p.process, p.workspace, p.distributedCenter, p.fileSystem });
    const auto& s = system_;
    // The fixture's system with the real launch support in place of the recorder, so the effects
    // show up as jobs in the simulated launchd.
    Run::System real { s.runLoop, s.bundle, s.defaults, s.process, s.fileSystem, s.agentLock, launch, s.appLocation,
        s.workspace, s.audio, s.platform };
    auto& launchd = env_.tools().launchd();
    launchd.fire(false);
    auto job = [](std::string label, std::vector<std::string> program) {
        platform::sim::SimLaunchd::Job job;
        job.label = std::move(label);
        job.program = std::move(program);
        return job;
    };
    auto relaunch = job("com.velmot.Velmot.relaunch", { "/bin/true" });
    launchd.seed(relaunch);

    // No login agent: the leftover comeback job is removed and this copy goes on.
    EXPECT_EQ(statusOf([&] { Run({}, real, err_).giveWay(); }), std::nullopt);
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(launchd.jobs().empty());
    // The launch above returned holding the lock; it is released so the hand-over below starts
    // from a free one.
    lock_.release();

    // The login agent is loaded for this executable and is not running: this copy hands over,
    // its comeback job (which kickstarts the agent) in place of the leftover one.
    launchd.seed(job("com.velmot.Velmot", { executable(), "run", "--skip-doctor" }));
    launchd.seed(relaunch);
    EXPECT_EQ(statusOf([&] { Run({}, real, err_).giveWay(); }), 0);
    EXPECT_EQ(err(), "handing over to the LaunchAgent com.velmot.Velmot\n");
    auto jobs = launchd.jobs();
    // Two jobs and not three: the login agent stays, and the new comeback job replaces the seeded
    // one of the same label.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].label, "com.velmot.Velmot.relaunch");
    // The size is asserted first because the checks below index into the list: the script text is
    // at 2 and the pid of this process at 4.
    ASSERT_EQ(jobs[1].program.size(), 7u);
    EXPECT_EQ(jobs[1].program[0], "/bin/sh");
    EXPECT_NE(jobs[1].program[2].find("/bin/launchctl kickstart -k gui/"), std::string::npos) << jobs[1].program[2];
    EXPECT_EQ(jobs[1].program[4], selfText());
    EXPECT_FALSE(lock_.held());
}

} // namespace
} // namespace velmot
