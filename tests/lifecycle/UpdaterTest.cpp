/*
 * Exercises the updater and the launchd job that brings Velmot back, against a simulated clock,
 * session, keyboard and launchd, so that waits of minutes or days pass at once. Updaters from the
 * fixture's `launch` share one ledger and one attempt file, so what one launch records the next
 * one finds. The tests play the update framework's part: they call the updater's callbacks
 * directly, move the clock, then look at the handlers run, the ledger, the attempt file and the
 * comebacks booked. The last tests check the job's shell script, first as text and then run by a
 * real `/bin/sh` with stub tools.
 */
#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::UpdateItem;
using platform::sim::SimEnvironment;
using Date = Updater::Date;
namespace fs = std::filesystem;

// Its build, "2", is what the ledger keys below end in, as in "update.tried 2"; the version "2.0"
// is not part of those keys. The `.invalid` domain is reserved and cannot resolve.
const UpdateItem kItem { "2.0", "2", "https://updates.velmot.invalid/velmot-2.tar", 10, "c2ln" };

class UpdaterTest : public ::testing::Test {
protected:
    // The running build is "1", so `kItem` is an update to it, and "1" is also the version a
    // booked comeback carries.
    UpdaterTest() { env.bundle().setInfo("CFBundleVersion", std::string("1")); }
    // The flag is static and outlives the fixture; left set by the uninstall case, it would keep
    // later tests from writing an attempt.
    ~UpdaterTest() override { platform::StateWrites::stopped = false; }

    // A fresh updater over the same ledger, as at each launch.
    std::shared_ptr<Updater> launch(Updater::Callbacks callbacks = {})
    {
        // The null facility is the factory for the framework's controller, so these updaters have
        // none, and a test calls the delegate methods itself.
        auto updater = std::make_shared<Updater>(
            Updater::Facilities { env.platform(), launchd, nullptr, attemptFile() }, err, std::move(callbacks));
        updater->ledger = { [this](const std::string& key) -> std::optional<Date> {
                               auto found = ledger.find(key);
                               return found == ledger.end() ? std::nullopt : std::optional(found->second);
                           },
            [this](const std::string& key, Date date) { ledger[key] = date; } };
        return updater;
    }
    fs::path attemptFile() const { return UpdateAttempt::url(env.home()); }
    Date now() { return env.clock().wallNow(); }

    SimEnvironment env;
    RecordingLaunchSupport launchd;
    std::ostringstream err;
    std::map<std::string, Date> ledger;
};

// The menu row belongs to a launch, the banner to the ledger. Each of the 30 launches hears of
// 9.9.9 twice but adds one row, and 10.0 adds one more in run 20: 31 rows. Runs 21 to 29 hear of
// 9.9.9 again after 10.0 and still post no second banner for it.
TEST_F(UpdaterTest, aVersionTitlesTheMenuAtEveryLaunchAndPostsItsBannerOnce)
{
    int rows = 0;
    std::vector<std::string> banners;
    for (int run = 0; run < 30; ++run) {
        Updater::Callbacks callbacks;
        callbacks.onUpdateFound = [&](const std::string&) { ++rows; };
        callbacks.onUpdateNews = [&](const std::string& version) { banners.push_back(version); };
        auto updater = launch(std::move(callbacks));
        updater->found("9.9.9");
        updater->found("9.9.9");
        if (run == 20)
            updater->found("10.0");
        // A day passes between launches, so a banner that came back after some time would show up
        // in the list.
        env.advance(86400s);
    }
    EXPECT_EQ(rows, 31);
    EXPECT_EQ(banners, (std::vector<std::string> { "9.9.9", "10.0" }));
}

TEST_F(UpdaterTest, installsWhileIdleOnlyWhenEveryConditionHolds)
{
    struct Case {
        const char* name;
        bool locked, window, busy;
        double sinceTake, sinceInput;
        bool installs;
    };
    // A locked screen waives both waits, but a busy take or an open window still holds the install
    // back. Unlocked, both limits count as reached at their exact value: 600 seconds since the
    // take and 300 since input install, while 540 with 400, or 600 with 240, do not.
    const Case cases[] = {
        { "locked, right after a take", true, false, false, 0, 0, true },
        { "nine minutes after a take", false, false, false, 540, 400, false },
        { "ten minutes after a take, five without input", false, false, false, 600, 300, true },
        { "input four minutes ago", false, false, false, 600, 240, false },
        { "a take busy while locked", true, false, true, 900, 900, false },
        { "a window open while locked", true, true, false, 900, 900, false },
        { "a window open while unlocked", false, true, false, 900, 900, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.clear();
        Updater::Callbacks callbacks;
        callbacks.isBusy = [&] { return c.busy; };
        auto updater = launch(std::move(callbacks));
        int installs = 0;
        ASSERT_TRUE(updater->willInstallOnQuit(kItem, [&] { ++installs; }));
        // The updater was launched at this same simulated instant and has seen no take, so its ten
        // minutes run from here; the case's seconds are added to that.
        auto at = now() + std::chrono::duration_cast<Date::duration>(platform::Seconds(c.sinceTake));
        updater->installIfIdle(at, c.locked, c.window, c.sinceInput);
        EXPECT_EQ(installs, c.installs ? 1 : 0);
        EXPECT_EQ(ledger.count("update.tried 2"), c.installs ? 1u : 0u);
        // Installing uses up the held handler and stops the timer, so the same update cannot be
        // started twice. When a condition fails, both stay for the next try.
        EXPECT_EQ(updater->idleTimerRunning(), !c.installs);
        EXPECT_EQ(updater->holdsInstallNow(), !c.installs);
    }
}

// Nothing calls `installIfIdle` here: the timer has to gather the facts itself. At 120 seconds the
// screen is locked and only the window stands in the way.
TEST_F(UpdaterTest, theIdleTimerReadsTheLockTheWindowsAndTheLastInput)
{
    auto updater = launch();
    int installs = 0;
    ASSERT_TRUE(updater->willInstallOnQuit(kItem, [&] { ++installs; }));
    platform::WindowFacts settings { .titled = true, .visible = true, .endSheet = nullptr, .performClose = nullptr,
        .focusedText = nullptr, .setFocusedText = nullptr };
    auto registered = env.application().registerWindow(settings);
    env.session().setValue("CGSSessionScreenIsLocked", true);
    env.advance(120s);
    EXPECT_EQ(installs, 0) << "a titled window is open";
    settings.visible = false;
    // An empty value takes the lock away, so from here the waits count. The click comes at 500
    // seconds; at 780 the ten minutes are over but the input is 280 seconds old. It turns 300
    // seconds old at 800, and a timer turn by 840 installs.
    env.session().setValue("CGSSessionScreenIsLocked", platform::PropertyValue());
    env.advance(380s);
    env.keyboard().mouseDown(platform::sim::MouseButton::left);
    env.advance(280s);
    EXPECT_EQ(installs, 0) << "ten minutes after the last take, but input under five minutes ago";
    env.advance(60s);
    EXPECT_EQ(installs, 1);
    env.advance(600s);
    EXPECT_EQ(installs, 1);
}

// Either key makes the updater decline the install-now handler, so no timer runs, but the update
// is still remembered as one that goes in on quit.
TEST_F(UpdaterTest, aBuildTriedOrFailedIsNeverInstalledBehindThePersonsBackAgain)
{
    for (const char* key : { "update.tried 2", "update.failed 2" }) {
        SCOPED_TRACE(key);
        ledger = { { key, now() } };
        auto updater = launch();
        EXPECT_FALSE(updater->willInstallOnQuit(kItem, [] { }));
        EXPECT_FALSE(updater->holdsInstallNow());
        EXPECT_FALSE(updater->idleTimerRunning());
        ASSERT_TRUE(updater->installsOnQuit());
        EXPECT_EQ(updater->installsOnQuit()->build, "2");
    }
}

TEST_F(UpdaterTest, aFailedInstallIsRecordedAtStart)
{
    struct Case {
        const char* running;
        bool recorded;
    };
    for (const auto& c : { Case { "1", true }, Case { "999", false } }) {
        SCOPED_TRACE(c.running);
        ledger.clear();
        env.bundle().setInfo("CFBundleVersion", std::string(c.running));
        // The record says build 999 was attempted a minute ago. Still running "1" at start means
        // that install failed; running "999" means it went in, and nothing is recorded. The file
        // is written anew for each case, whatever the start before did with it.
        UpdateAttempt { "9.9", "999", std::nullopt, now() - 60s, false }.write(attemptFile());
        auto updater = launch();
        updater->start();
        EXPECT_EQ(ledger.count("update.failed 999"), c.recorded ? 1u : 0u);
    }
}

TEST_F(UpdaterTest, quittingRecordsTheAttemptOnlyWhenTheInstallerWillRun)
{
    struct Case {
        const char* name;
        std::function<void(Updater&)> before;
        bool written;
    };
    // Posts the notice the system gives before a shutdown or logout. It holds back the record for
    // about a minute: not written 30 seconds later, written again after 61, when the logout must
    // have been cancelled.
    auto powerOff = [this](Updater&) {
        env.platform().workspaceCenter.post({ std::string(platform::names::willPowerOff), nullptr, {} });
    };
    const Case cases[] = {
        { "an ordinary quit", [](Updater&) { }, true },
        { "after an uninstall", [](Updater&) { platform::StateWrites::stopped = true; }, false },
        { "during a shutdown", [&](Updater& u) {
             powerOff(u);
             env.advance(30s);
         },
            false },
        { "a minute after a cancelled logout", [&](Updater& u) {
             powerOff(u);
             env.advance(61s);
         },
            true },
        { "with the comeback booked", [&](Updater& u) {
             // A comeback that opens the application needs an executable inside a bundle; without
             // this path the booking would be refused.
             env.bundle().setExecutable("/Applications/velmot.app/Contents/MacOS/velmot");
             ASSERT_TRUE(u.scheduleComeback(false, 2, true));
         },
            false },
        { "the version skipped", [](Updater& u) { u.userMadeChoice(platform::UpdateChoice::skip, kItem); }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag and the attempt file both outlive a case, so they are reset before the next
        // updater starts.
        platform::StateWrites::stopped = false;
        UpdateAttempt::clear(attemptFile());
        auto updater = launch();
        updater->start();
        env.runUntilIdle();
        updater->willInstallOnQuit(kItem, [] { });
        c.before(*updater);
        // Taken after the case's own step, which may move the clock by up to 61 seconds: the
        // record must carry the time of quitting, not that of staging.
        auto quitAt = now();
        env.application().terminate();
        auto record = UpdateAttempt::read(attemptFile());
        ASSERT_EQ(record.has_value(), c.written);
        if (record) {
            EXPECT_EQ(record->build, "2");
            EXPECT_EQ(record->at, quitAt);
            EXPECT_EQ(record->download, kItem.fileURL);
        }
    }
}

TEST_F(UpdaterTest, theRelaunchWaitsForATakeAtMostFortyFiveSeconds)
{
    struct Case {
        const char* name;
        std::optional<double> takeEndsAt; // nothing: never
        bool dropUpdater;
        double proceedsAt;
        bool interrupted;
    };
    // The take is asked to stop after 30 seconds, and the relaunch goes ahead at 45 even if it has
    // not. The 1000 marks a take that lasts until `interruptTake` clears `busy`, so that case
    // proceeds at 30. The take that ends at 10 is not interrupted.
    const Case cases[] = {
        { "the take ends after ten seconds", 10, false, 10, false },
        { "the take keeps going", std::nullopt, false, 45, true },
        { "the interrupt ends the take", 1000, false, 30, true },
        { "the updater goes away", std::nullopt, true, 0.25, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double start = env.clock().continuous().count();
        bool busy = true;
        int interrupts = 0;
        Updater::Callbacks callbacks;
        callbacks.isBusy = [&] {
            return busy && (!c.takeEndsAt || env.clock().continuous().count() - start < *c.takeEndsAt);
        };
        callbacks.interruptTake = [&] {
            ++interrupts;
            if (c.takeEndsAt == 1000)
                busy = false;
        };
        auto updater = launch(std::move(callbacks));
        std::optional<double> proceeded;
        int continues = 0;
        // Postponing hands the continuation to the updater, which must run it exactly once; the 60
        // seconds below go past the limit of 45, so a second run would be counted.
        EXPECT_TRUE(updater->shouldPostponeRelaunch(kItem, [&] {
            ++continues;
            proceeded = env.clock().continuous().count() - start;
        }));
        // With the updater gone, the pending check must still run the continuation, at its next
        // turn a quarter second later; otherwise the relaunch would wait forever.
        if (c.dropUpdater)
            updater.reset();
        env.advance(60s);
        EXPECT_EQ(continues, 1);
        ASSERT_TRUE(proceeded);
        // The busy state is polled, so the end of a take can be noticed up to a quarter second
        // late.
        EXPECT_NEAR(*proceeded, c.proceedsAt, 0.26);
        EXPECT_EQ(interrupts, c.interrupted ? 1 : 0);
    }
    // Without an `isBusy` callback the updater counts as idle, and the caller may relaunch at
    // once.
    auto updater = launch();
    EXPECT_FALSE(updater->shouldPostponeRelaunch(kItem, [] { })) << "no take in flight";
}

TEST_F(UpdaterTest, theRelaunchEndsSheetsAndBooksTheComeback)
{
    env.bundle().setExecutable("/Applications/velmot.app/Contents/MacOS/velmot");
    int sheetsEnded = 0;
    platform::WindowFacts sheet { .titled = true, .visible = true, .endSheet = [&] { ++sheetsEnded; }, .performClose = nullptr,
        .focusedText = nullptr, .setFocusedText = nullptr };
    auto registered = env.application().registerWindow(sheet);
    for (bool agentLoaded : { false, true }) {
        SCOPED_TRACE(agentLoaded);
        // A description from launchd means the login agent is loaded, and the job then goes
        // through the agent; no description means the bundle is opened instead. The bundle path is
        // the executable's path without `/Contents/MacOS/velmot`.
        launchd.description = agentLoaded ? std::optional<std::string>("gui/0/com.velmot.Velmot = {") : std::nullopt;
        auto updater = launch();
        updater->willRelaunch();
        ASSERT_FALSE(launchd.comebacks.empty());
        auto job = launchd.comebacks.back();
        EXPECT_EQ(job.agent, agentLoaded);
        EXPECT_EQ(job.after, 2);
        EXPECT_TRUE(job.waitForInstall);
        EXPECT_EQ(job.bundlePath, "/Applications/velmot.app");
        EXPECT_EQ(job.version, "1");
        EXPECT_EQ(job.pid, env.platform().process.pid());
        EXPECT_TRUE(updater->comebackBooked());
    }
    // The one registered sheet is ended once by each of the two relaunches.
    EXPECT_EQ(sheetsEnded, 2);
}

// An executable outside a bundle leaves nothing to open, so no job is booked without the agent.
// With the agent the path does not matter, but a booking launchd refuses is still reported as
// false.
TEST_F(UpdaterTest, aBareExecutableBooksNoComebackOfItsOwn)
{
    env.bundle().setExecutable("/home/x/build/velmot");
    auto updater = launch();
    EXPECT_FALSE(updater->scheduleComeback(false, 2, true));
    EXPECT_TRUE(launchd.comebacks.empty());
    EXPECT_TRUE(updater->scheduleComeback(true, 2, false)) << "the login agent is kickstarted instead";
    launchd.booked = false;
    EXPECT_FALSE(launch()->scheduleComeback(true, 2, false));
}

TEST_F(UpdaterTest, theChecksGoToTheFrameworkOnceItStarted)
{
    auto updater = launch();
    updater->checkForUpdates();
    EXPECT_EQ(err.str(), "updates unavailable — the updater did not start\n");

    struct Checks final : platform::UpdaterController {
        // Has no initial value: the factory below must set it before it gives the controller away.
        int* count;
        void checkForUpdates() override { ++*count; }
        bool automaticChecks() const override { return true; }
        void setAutomaticChecks(bool) override { }
        bool automaticInstall() const override { return true; }
        void setAutomaticInstall(bool) override { }
    };
    int checks = 0;
    platform::UpdaterDelegate* delegate = nullptr;
    auto started = std::make_shared<Updater>(Updater::Facilities { env.platform(), launchd,
                                                 [&](platform::UpdaterDelegate& d) {
                                                     delegate = &d;
                                                     auto controller = std::make_unique<Checks>();
                                                     controller->count = &checks;
                                                     return controller;
                                                 },
                                                 attemptFile() },
        err);
    started->start();
    EXPECT_EQ(started->controller(), nullptr) << "made on the next turn of the main sequence";
    env.runUntilIdle();
    started->checkForUpdates();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(delegate, started.get());
    // The check that reached the framework brought the application forward; the earlier one,
    // without a controller, only wrote its line.
    EXPECT_EQ(env.application().activations(), 1);
}

// The names are matched whole: neither the empty string nor a known name with a letter added
// counts as handled.
TEST_F(UpdaterTest, implementsExactlyTheCallbacksItHandles)
{
    auto updater = launch();
    for (auto name : { "validUpdateFound", "willInstallOnQuit", "willInstallNow", "userMadeChoice",
             "shouldPostponeRelaunch", "willRelaunch" })
        EXPECT_TRUE(updater->implements(name)) << name;
    for (auto name : { "shouldRelaunch", "", "validUpdateFoundX" })
        EXPECT_FALSE(updater->implements(name)) << name;
}

// The updater is not started and nobody quits here, so the record comes from `willInstallNow`
// itself.
TEST_F(UpdaterTest, installingNowForgetsTheStagedUpdateAndRecordsTheAttempt)
{
    auto updater = launch();
    updater->willInstallOnQuit(kItem, [] { });
    updater->willInstallNow(kItem);
    EXPECT_FALSE(updater->installsOnQuit());
    EXPECT_FALSE(updater->holdsInstallNow());
    auto record = UpdateAttempt::read(attemptFile());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "2.0");
    EXPECT_EQ(record->at, now());
}

TEST_F(UpdaterTest, theAttemptIsWrittenWithItsKeysInTheirOrder)
{
    // Without a download the key is left out, not written as null. The text is compared from both
    // ends because the date between them varies.
    UpdateAttempt { "2.0", "2", std::nullopt, now(), false }.write(attemptFile());
    std::string text = testing::contents(attemptFile());
    EXPECT_TRUE(text.starts_with(R"({"version":"2.0","build":"2","at":)")) << text;
    EXPECT_TRUE(text.ends_with(R"(,"announced":false})")) << text;

    UpdateAttempt { "2.0", "2", kItem.fileURL, now(), true }.write(attemptFile());
    text = testing::contents(attemptFile());
    EXPECT_TRUE(text.starts_with(R"({"version":"2.0","build":"2","download":"https://updates.velmot.invalid/velmot-2.tar","at":)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(,"announced":true})")) << text;
    EXPECT_EQ(UpdateAttempt::read(attemptFile()), (UpdateAttempt { "2.0", "2", kItem.fileURL, now(), true }));
}

// --- The comeback job ------------------------------------------------------------------------------

TEST(ComebackJobTest, theScriptHoldsNoValueAndTheArgumentsCarryThem)
{
    // The quotes, semicolon and spaces would end or split a shell word if the path were pasted
    // into the script.
    LaunchSupport::Comeback job { .agent = false, .after = 2, .waitForInstall = true, .pid = 4242,
        .bundlePath = "/Users/x/My \"Apps\"; rm -rf ~/velmot.app", .version = "37" };
    auto arguments = ComebackJob::submitArguments(job, 501);
    ASSERT_EQ(arguments.size(), 11u);
    EXPECT_EQ(std::vector(arguments.begin(), arguments.begin() + 6),
        (std::vector<std::string> { "submit", "-l", "com.velmot.Velmot.relaunch", "--", "/bin/sh", "-c" }));
    // After `-c` and the script, "sh" becomes `$0`, so the process id is `$1`, the bundle path
    // `$2` and the old version `$3`.
    EXPECT_EQ(std::vector(arguments.begin() + 7, arguments.end()),
        (std::vector<std::string> { "sh", "4242", "/Users/x/My \"Apps\"; rm -rf ~/velmot.app", "37" }));
    auto& script = arguments[6];
    EXPECT_EQ(script.find("4242"), std::string::npos);
    EXPECT_EQ(script.find("My"), std::string::npos);
    // `kill -0` sends no signal, it only asks whether the process exists. If it outlives the 30
    // turns, nothing is opened. Otherwise `i` carries on into the second loop: after 10 turns of
    // waiting, 50 are left for the install. A version other than `$3` ends the loop without
    // opening the bundle; two turns in a row without VelmotInstaller, or the end of the turns,
    // open it. An unreadable list clears `v` and counts as no version yet.
    EXPECT_EQ(script,
        "/bin/sleep 2; i=0; while /bin/kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 30 ]; do /bin/sleep 1; i=$((i+1)); "
        "done; /bin/kill -0 \"$1\" 2>/dev/null || { /bin/sleep 3; new=; gone=0; while [ \"$i\" -lt 60 ]; do "
        "v=$(/usr/bin/plutil -extract CFBundleVersion raw -o - \"$2/Contents/Info.plist\" 2>/dev/null) || v=; "
        "[ -n \"$v\" ] && [ \"$v\" != \"$3\" ] && { new=1; break; }; if /usr/bin/pgrep -x VelmotInstaller "
        ">/dev/null; then gone=0; else gone=$((gone+1)); [ \"$gone\" -ge 2 ] && break; fi; /bin/sleep 1; "
        "i=$((i+1)); done; [ -n \"$new\" ] || /usr/bin/open -g \"$2\"; }; /bin/launchctl remove "
        "com.velmot.Velmot.relaunch");
    // With the agent the script needs just the process id; the user id 501 is part of the launchd
    // target. Removing the job comes last in both forms, because launchd would otherwise keep the
    // submitted job.
    EXPECT_EQ(ComebackJob::script(true, 2, false, 501),
        "/bin/sleep 2; i=0; while /bin/kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 30 ]; do /bin/sleep 1; i=$((i+1)); "
        "done; /bin/kill -0 \"$1\" 2>/dev/null || { /bin/launchctl kickstart -k gui/501/com.velmot.Velmot; }; "
        "/bin/launchctl remove com.velmot.Velmot.relaunch");
    EXPECT_EQ(ComebackJob::refusedLine(5), "could not book Velmot's comeback: launchctl submit exited 5");
}

TEST(ComebackJobTest, theScriptRunForRealPassesTheBundlePathUnchanged)
{
    auto folder = fs::temp_directory_path() / ("velmot-comeback-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Each stub appends its arguments, one per line, to the same log, so the log also shows the
    // order in which the tools ran.
    auto stub = [&](const std::string& name) {
        auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << (folder / "log").string()
                            << "\"\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    // The search goes on behind the inserted text, so a replacement that contains `from` cannot
    // loop.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // If the shell parsed this path, the inner quote would close the word, `touch` would create
    // the file "pwned" and `#` would hide the rest.
    std::string evil = "/Users/x/My \"Apps\"; touch " + (folder / "pwned").string() + " #.app";
    // The macOS tools are stand-ins here; a process id that cannot exist has already ended.
    auto script = replace(replace(ComebackJob::script(false, 0, false, 501), "/usr/bin/open", stub("open")),
        "/bin/launchctl", stub("launchctl"));
    auto result = platform::PosixToolRunner().run("/bin/sh", { "-c", script, "sh", "999999999", evil, "37" },
        platform::Stdio::pipe, platform::Stdio::pipe);
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream log(folder / "log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // The path comes back as one line, quotes and all: it reached `open` as a single argument, and
    // the job was removed after that.
    EXPECT_EQ(text, "-g\n" + evil + "\nremove\ncom.velmot.Velmot.relaunch\n");
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    fs::remove_all(folder);
}

} // namespace
} // namespace velmot
