/*
 * Drives the simulated desktop from two sides of one SimEnvironment. Calls go in through the
 * interfaces from `env.platform()`, while `env.apps()`, `env.workspace()` and `env.screens()` set
 * the scene, inject failures and show what was recorded. Each test builds its own environment, so
 * logs and screens start fresh. The files and locks are real ones below `env.home()`, and a
 * recycle is answered only once the run loop has been run.
 */
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmot::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::SimApp;
using sim::SimApps;
using sim::SimEnvironment;
using sim::SimWorkspace;

// A file that can't be opened reads as an empty string, so a missing file fails the caller's
// comparison instead of throwing.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimWorkspaceTest, theDefaultMachineHasThisProcessAndAnEditorInFront)
{
    SimEnvironment env;
    auto& workspace = env.platform().workspace;
    auto front = workspace.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(*front, (RunningApp { 700, "com.example.scribe", "Scribe", std::nullopt, false }));

    Pid own = env.process().pid();
    EXPECT_EQ(workspace.runningApplications(SimApps::kOwnBundleId), std::vector<Pid> { own });
    EXPECT_EQ(workspace.app(own)->localizedName, "Velmot");
    EXPECT_FALSE(workspace.app(4242));
}

TEST(SimWorkspaceTest, appsComeGoAndTakeTheFront)
{
    SimEnvironment env;
    auto& workspace = env.platform().workspace;
    SimApp slack(800, "com.tinyspeck.slackmacgap", "Slack");
    slack.electron = true;
    env.apps().add(slack);
    // Shares its bundle identifier with pid 800 on purpose: a lookup by identifier has to return
    // both pids, and must still find 801 after 800 ends.
    env.apps().add(SimApp(801, "com.tinyspeck.slackmacgap"));

    auto found = workspace.app(800);
    // Stops the test here if there is no app or no path, because the next checks dereference both.
    ASSERT_TRUE(found && found->bundlePath);
    // An Electron app's bundle really holds the framework, under the simulated home.
    EXPECT_TRUE(fs::is_directory(fs::path(*found->bundlePath) / "Contents/Frameworks/Electron Framework.framework"));
    EXPECT_TRUE(found->bundlePath->starts_with(env.home().string()));
    EXPECT_EQ(workspace.runningApplications("com.tinyspeck.slackmacgap"), (std::vector<Pid> { 800, 801 }));

    EXPECT_TRUE(workspace.activate(800));
    EXPECT_EQ(workspace.frontmost()->pid, 800);
    EXPECT_FALSE(workspace.activate(999)); // nobody by that pid
    // The log keeps requests, not successes, so the refused 999 is in it too.
    EXPECT_EQ(env.workspace().activations(), (std::vector<Pid> { 800, 999 }));

    env.apps().terminate(800);
    // Nobody moves up when the front app ends: the front is empty, even though Scribe was there at
    // the start.
    EXPECT_FALSE(workspace.frontmost());
    EXPECT_EQ(workspace.runningApplications("com.tinyspeck.slackmacgap"), std::vector<Pid> { 801 });
    // An ended app can still be looked up by pid, marked as terminated, while the list by
    // identifier drops it. Finding an app therefore doesn't prove that it runs.
    EXPECT_TRUE(workspace.app(800)->terminated);
    EXPECT_FALSE(workspace.activate(800));

    workspace.yieldActivation(801);
    EXPECT_EQ(env.workspace().yields(), std::vector<Pid> { 801 });
}

TEST(SimWorkspaceTest, anAgentHoldingTheLockRunsUnderOurIdentifier)
{
    SimEnvironment env;
    fs::path lock = env.home() / "Library/Caches/velmot/agent.lock";
    fs::create_directories(lock.parent_path());
    std::ofstream(lock) << "31337\n";
    auto& workspace = env.platform().workspace;
    Pid own = env.process().pid();
    EXPECT_EQ(workspace.runningApplications(SimApps::kOwnBundleId), std::vector<Pid> { own }); // file, no lock

    // A flock belongs to the open file, not to the process, so this descriptor can stand in for
    // another process holding the lock. LOCK_NB makes a lock already taken fail the test rather
    // than hang it.
    int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(workspace.runningApplications(SimApps::kOwnBundleId), (std::vector<Pid> { own, 31337 }));
    EXPECT_EQ(workspace.runningApplications("com.example.scribe"), std::vector<Pid> { 700 });
    ::close(fd);
    // Closing the only descriptor released the lock. The file still says 31337, so it is the lock,
    // not the text, that makes the agent count as running.
    EXPECT_EQ(workspace.runningApplications(SimApps::kOwnBundleId), std::vector<Pid> { own });
}

TEST(SimWorkspaceTest, openRevealAnnounceAndTheDisplaySettingsAreRecorded)
{
    SimEnvironment env;
    auto& workspace = env.platform().workspace;
    EXPECT_TRUE(workspace.open("https://example.com"));
    env.workspace().faults().failNext(SimWorkspace::Op::open);
    // The injected failure is used up by this call, and the refused address stays out of
    // `opened()`, unlike a refused activation, which is logged.
    EXPECT_FALSE(workspace.open("x-apple.systempreferences:com.apple.preference.security"));
    EXPECT_EQ(env.workspace().opened(), std::vector<std::string> { "https://example.com" });

    workspace.revealInFileViewer({ "/tmp/a", "/tmp/b" });
    // Two paths in one call make one entry.
    EXPECT_EQ(env.workspace().revealed().size(), 1u);

    EXPECT_FALSE(workspace.voiceOverEnabled() || workspace.increaseContrast() || workspace.reduceMotion()
        || workspace.darkAppearance());
    env.workspace().setVoiceOver(true);
    env.workspace().setReduceMotion(true);
    EXPECT_TRUE(workspace.voiceOverEnabled());
    EXPECT_TRUE(workspace.reduceMotion());
    EXPECT_FALSE(workspace.increaseContrast());

    // Moves the clock off its starting point, so the time expected below can't match by being left
    // at the start.
    env.advance(2s);
    workspace.announce("Listening", 90);
    std::vector<SimWorkspace::Announcement> expected { { "Listening", 90, env.clock().uptime() } };
    EXPECT_EQ(env.workspace().announcements(), expected);
}

TEST(SimWorkspaceTest, recycleMovesIntoTheTrashAndAnswersOnTheMainSequence)
{
    SimEnvironment env;
    fs::path item = env.home() / "Library/Caches/velmot";
    fs::create_directories(item);
    std::ofstream(item / "transcripts.log") << "x";

    std::vector<std::optional<std::string>> answers;
    // Keeps one entry per answer: empty for success, the error's text for a failure. It captures
    // locals by reference, so the loop must run before the test returns.
    auto done = [&](std::optional<Error> error) {
        EXPECT_TRUE(env.runLoop().isMainThread());
        answers.push_back(error ? std::optional<std::string>(error->what()) : std::nullopt);
    };
    env.platform().workspace.recycle(item, done);
    // Guards callers against a callback that runs inside `recycle` itself.
    EXPECT_TRUE(answers.empty()); // answered later
    env.runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
    fs::path trash = env.home() / ".local/share/Trash";
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(slurp(trash / "files/velmot/transcripts.log"), "x");
    // The newline in the searched text makes the path match to its end, so a longer path with the
    // same beginning would not pass.
    EXPECT_NE(slurp(trash / "info/velmot.trashinfo").find("Path=" + item.string() + "\n"), std::string::npos);

    // A second item of the same name gets a numbered place.
    fs::create_directories(item);
    env.platform().workspace.recycle(item, done);
    env.runUntilIdle();
    EXPECT_TRUE(fs::is_directory(trash / "files/velmot.2"));

    // The earlier recycle took the folder away, so it is made again. This third attempt is
    // refused: it answers with an error, leaves the folder in place and adds nothing to the two
    // recycled items.
    fs::create_directories(item);
    env.workspace().faults().failNext(SimWorkspace::Op::recycle, EACCES);
    env.platform().workspace.recycle(item, done);
    env.runUntilIdle();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[2]);
    EXPECT_TRUE(fs::exists(item));
    EXPECT_EQ(env.workspace().recycled().size(), 2u);
}

TEST(SimWorkspaceTest, screensDefaultToOneLaptopDisplay)
{
    SimEnvironment env;
    auto& screens = env.platform().screens;
    ASSERT_EQ(screens.all().size(), 1u);
    EXPECT_EQ(screens.all()[0].frame, (Rect { { 0, 0 }, { 1440, 900 } }));
    EXPECT_EQ(screens.all()[0].visibleFrame, (Rect { { 0, 0 }, { 1440, 875 } }));
    EXPECT_EQ(screens.mainIndex(), 0u);

    // Sits directly right of the laptop display, starting at x = 1440, its width. The visible part
    // is 25 shorter than the frame (1440 - 1415), as on the default screen (900 - 875).
    Screen external { { { 1440, 0 }, { 2560, 1440 } }, { { 1440, 0 }, { 2560, 1415 } } };
    env.screens().set({ sim::SimScreens::kDefault, external });
    env.screens().setMain(1);
    EXPECT_EQ(screens.mainIndex(), 1u);
    // Without screens there is no main index, even though `setMain(1)` came before, so callers
    // must handle an empty answer.
    env.screens().set({});
    EXPECT_FALSE(screens.mainIndex());
}

} // namespace
} // namespace velmot::platform
