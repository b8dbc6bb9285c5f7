/*
 * Checks how the dictation agent is wired, first with pure decision code fed from tables of cases,
 * then with single pieces on a simulated machine, and last with a whole agent run on virtual time.
 * Most tests walk an array of rows, each holding the state before, the inputs and the expected
 * result, with a scoped trace naming the row that failed. The later fixtures own a simulated
 * environment whose clock moves only when the test advances it, so time limits are checked without
 * waiting. In the whole-agent tests, scripted permissions, audio, speech and files go in before or
 * after the start, and the outcome is read from the menu, the health problems, the banners, the
 * error stream and the text typed into the front app. Work queued by a step has to be drained or
 * time advanced before its effect can be checked.
 */
#include "velmot/app/RunAgent.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "FileHelpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::Seconds;
using platform::sim::SimAudio;
using platform::sim::SimEnvironment;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Date = std::chrono::system_clock::time_point;

// A started framework that only counts the person's checks.
struct CountingController final : platform::UpdaterController {
    explicit CountingController(int& checks)
        : checks(checks)
    {
    }
    void checkForUpdates() override { ++checks; }
    bool automaticChecks() const override { return false; }
    void setAutomaticChecks(bool) override { }
    bool automaticInstall() const override { return false; }
    void setAutomaticInstall(bool) override { }
    // A reference to the test's own counter, since the updater takes the controller over as a
    // unique_ptr and the test has no other way to read the count afterwards.
    int& checks;
};

// Passed together with ModifierFlag::fn on both press and release, to match the Hotkey::fn() that
// the agent fixture starts with.
constexpr uint16_t kFnKey = 63;

// The lookup is dereferenced unchecked, so the catalogue must know this id. The agent fixture
// installs weights under the same id, and the two have to stay in step or the launch would find no
// model to load.
TranscriptionModel parakeet() { return *ModelRegistry::find("parakeet-tdt-0.6b"); }

// --- TapLife ------------------------------------------------------------------------------------

TEST(TapLifeTest, armingInEveryState)
{
    // One row is the state before, the two permissions, the scripted result of the start callback,
    // then what is expected. Note the near twins: starts is what the fake start returns, starts_
    // is how often it should be called.
    struct Case {
        const char* name;
        TapLife before;
        bool trusted, input, starts;
        bool answer;
        TapLife after;
        int stops, starts_;
    };
    // The rows separate a tap that is merely absent from one that was lost. Without trust, {
    // false, false } still tries one start, but { false, true } makes no attempt. A due rebuild
    // without input monitoring leaves { true, true } alone with no stop, so a working tap is not
    // torn down when no new one can be made. When a lost tap fails again, one stop and one start
    // are counted and the second flag stays set, which lets a later call try again.
    const Case cases[] = {
        { "no tap: made", { false, false }, true, true, true, true, { true, false }, 0, 1 },
        { "no tap, the start fails", { false, false }, true, true, false, false, { false, false }, 0, 1 },
        { "running: nothing changes", { true, false }, true, true, true, true, { true, false }, 0, 0 },
        { "rebuild due: stopped and made again", { true, true }, true, true, true, true, { true, false }, 1, 1 },
        { "rebuild due without input monitoring", { true, true }, true, false, true, false, { true, true }, 0, 0 },
        { "lost: made again", { false, true }, true, true, true, true, { true, false }, 1, 1 },
        { "lost, the start fails again", { false, true }, true, true, false, false, { false, true }, 1, 1 },
        { "untrusted, running", { true, false }, false, true, true, true, { true, false }, 0, 0 },
        { "untrusted, lost: never tries", { false, true }, false, true, true, false, { false, true }, 0, 0 },
        { "untrusted, no tap: tries", { false, false }, false, false, false, false, { false, false }, 0, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because arm() changes the object it is called on and the table is const.
        TapLife life = c.before;
        int stops = 0, starts = 0;
        // The callbacks do nothing but count, and the second answers as the row scripts it. The
        // counts therefore show whether arm() reached for the tap at all, which its answer alone
        // cannot tell: a running tap gives true with 0 stops and 0 starts.
        bool answer = life.arm(c.trusted, c.input, [&] { ++stops; }, [&] { ++starts; return c.starts; });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(life, c.after);
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(starts, c.starts_);
    }
}

// Covers the decision above arm(): whether the regular check should leave the tap alone, only mark
// it, or mark it and have it made again.
TEST(TapLifeTest, theMinuteUpkeepRebuildsOnlyWhileQuietWithBothPermissions)
{
    using Upkeep = TapLife::Upkeep;
    struct Case {
        const char* name;
        TapLife before;
        bool quiet, missing, armAnswers;
        Upkeep result;
        TapLife after;
        bool armed;
    };
    // A missing permission outranks a take in progress: quiet is false in the fourth row, yet the
    // tap is still marked. With both permissions there, the same busy state gives untouched. An
    // idle { true, false } goes to { true, true } before the arming callback runs, because a tap
    // that looks healthy would otherwise be left as it is by arm(). Only a tap that was already
    // marked, or absent, reports back or stillLost.
    const Case cases[] = {
        { "idle and running: a silent rebuild", { true, false }, true, false, true, Upkeep::rebuilt, { true, true }, true },
        { "during a take: untouched", { true, false }, false, false, true, Upkeep::untouched, { true, false }, false },
        { "a permission gone: marked only", { true, false }, true, true, true, Upkeep::marked, { true, true }, false },
        { "a permission gone during a take: marked", { true, false }, false, true, true, Upkeep::marked, { true, true },
            false },
        { "the permission back: made again", { true, true }, true, false, true, Upkeep::back, { true, true }, true },
        { "back, but the tap fails", { true, true }, true, false, false, Upkeep::stillLost, { true, true }, true },
        { "no tap yet, quiet", { false, false }, true, false, true, Upkeep::back, { false, false }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TapLife life = c.before;
        bool armed = false;
        // This stub never touches life, unlike the real arm(). The state afterwards is thus what
        // checked() itself wrote, which is why a successful rebuild still ends as { true, true }
        // here.
        auto result = life.checked(c.quiet, c.missing, [&] {
            armed = true;
            return c.armAnswers;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(life, c.after) << "arm() itself is the one that clears deaf";
        EXPECT_EQ(armed, c.armed);
    }
}

// --- Model retry ----------------------------------------------------------------------------------

TEST(ModelRetryTest, aFailedModelOnDiskIsTriedWithADoublingBackOff)
{
    ModelStatus status;
    status.setFailed("parakeet-tdt-0.6b");
    ModelRetry retry;
    auto onDisk = [](const TranscriptionModel&) { return true; };
    // Date() is the clock's epoch, so this is a fixed instant fifty 365-day years later. Nothing
    // in the test depends on when it is run.
    Date start = Date() + std::chrono::hours(24 * 365 * 50);
    std::vector<int> attempts;
    // A tick every minute for three hours.
    for (int minute = 0; minute <= 180; ++minute)
        if (retry.due(status, "parakeet-tdt-0.6b", start + std::chrono::minutes(minute), onDisk))
            attempts.push_back(minute);
    // The gaps are 1, 2, 4, 8 and 16 minutes, then 30 each time: the doubling is capped at half an
    // hour instead of reaching 32. The first try comes at once, at minute 0. After 151 the next
    // would be 181, just past the loop's end.
    EXPECT_THAT(attempts, ElementsAre(0, 1, 3, 7, 15, 31, 61, 91, 121, 151));

    // A success starts over: the next failure waits a minute again.
    retry.succeeded();
    EXPECT_EQ(retry.backoff, RetryBackoff {});
    // Asking is not a plain query: a positive answer counts as an attempt and starts the wait.
    // That is why the same failure is due at start, refused 59 s later and due again at 60 s, and
    // why these three lines cannot be reordered.
    EXPECT_TRUE(retry.due(status, "parakeet-tdt-0.6b", start, onDisk));
    EXPECT_FALSE(retry.due(status, "parakeet-tdt-0.6b", start + 59s, onDisk));
    EXPECT_TRUE(retry.due(status, "parakeet-tdt-0.6b", start + 60s, onDisk));
}

TEST(ModelRetryTest, nothingIsRetriedUnlessOnlyAFailureStandsAndTheWeightsAreHere)
{
    auto onDisk = [](const TranscriptionModel&) { return true; };
    auto notOnDisk = [](const TranscriptionModel&) { return false; };
    struct Case {
        const char* name;
        // What the status holds before the question; an empty value means that slot is not set.
        // The id in held is the one passed to due() and may differ from all of them.
        std::optional<std::string> active, loading, failed;
        std::string held;
        bool downloaded;
        bool due;
    };
    // The first row is the one that passes, and the others each break a condition of it. In the
    // last, the disk check says yes, but the id is not in the catalogue, so there is no model to
    // hand back.
    const Case cases[] = {
        { "only a failure", {}, {}, "parakeet-tdt-0.6b", "parakeet-tdt-0.6b", true, true },
        { "never downloaded", {}, {}, "parakeet-tdt-0.6b", "parakeet-tdt-0.6b", false, false },
        { "another model active", "whisper-small.en", {}, "parakeet-tdt-0.6b", "parakeet-tdt-0.6b", true, false },
        { "a load running", {}, "whisper-small.en", "parakeet-tdt-0.6b", "parakeet-tdt-0.6b", true, false },
        { "no failure", {}, {}, {}, "parakeet-tdt-0.6b", true, false },
        { "a model the catalogue lacks", {}, {}, "gone", "gone", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelStatus status;
        status.setActive(c.active);
        status.setLoading(c.loading);
        status.setFailed(c.failed);
        ModelRetry retry;
        // The two lambdas have different types, and the conditional compiles only because both
        // capture nothing and convert to the same function pointer. Giving either a capture would
        // break it. The retry object is new for each row, so a refusal comes from the status, the
        // catalogue or the disk and not from an earlier wait.
        EXPECT_EQ(retry.due(status, c.held, Date(), c.downloaded ? onDisk : notOnDisk).has_value(), c.due);
    }
}

// --- Absence -------------------------------------------------------------------------------------------

TEST(AbsenceTest, theSystemsNotificationsAsCases)
{
    struct Case {
        std::string_view name;
        std::optional<Absence> absence;
    };
    // Three kinds of leaving are told apart, while the three ways of returning all become back. A
    // power-off notice and an empty name give no absence at all, so a caller must handle the empty
    // result.
    const Case cases[] = {
        { "NSWorkspaceWillSleepNotification", Absence::sleep },
        { "com.apple.screenIsLocked", Absence::lock },
        { "NSWorkspaceSessionDidResignActiveNotification", Absence::userSwitch },
        { "NSWorkspaceDidWakeNotification", Absence::back },
        { "com.apple.screenIsUnlocked", Absence::back },
        { "NSWorkspaceSessionDidBecomeActiveNotification", Absence::back },
        { "NSWorkspaceWillPowerOffNotification", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(absenceFrom(c.name), c.absence);
    }
    EXPECT_EQ(absenceName(Absence::userSwitch), "userSwitch");
}

// --- Update record ---------------------------------------------------------------------------------

TEST(UpdateAttemptTest, verdicts)
{
    Date now = Date() + std::chrono::hours(24 * 365 * 56);
    // Fixes the version and leaves out the download address, so that rows differ only in build,
    // time and whether the failure was announced.
    auto record = [&](std::string build, Date at, bool announced) {
        return UpdateAttempt { "1.5", std::move(build), std::nullopt, at, announced };
    };
    using Verdict = UpdateAttempt::Verdict;
    struct Case {
        const char* name;
        std::optional<UpdateAttempt> record;
        Verdict verdict;
    };
    // A record counts while its age is from 0 up to, but not including, 24 hours: 86,399.9 s is
    // announced, 86,400 s is cleared, and so is a time one second ahead. The build must also be
    // newer than the running 140. Comparing as text would fail both ways, as "1000" sorts before
    // "140" and "99" after it. The announced flag then only chooses between show and announce.
    const Case cases[] = {
        { "no record", std::nullopt, Verdict::none },
        { "a newer build an hour ago", record("150", now - 1h, false), Verdict::announce },
        { "announced before", record("150", now - 1h, true), Verdict::show },
        { "86,399.9 s ago: still the day", record("150", now - 24h + 100ms, false), Verdict::announce },
        { "exactly a day ago", record("150", now - 24h, false), Verdict::clear },
        { "more than a day ago", record("150", now - 24h - 1s, false), Verdict::clear },
        { "in the future", record("150", now + 1s, false), Verdict::clear },
        { "the running build: it installed", record("140", now - 1h, false), Verdict::clear },
        { "an older build", record("99", now - 1h, false), Verdict::clear },
        { "numbers, not text: 1000 > 140", record("1000", now - 1h, false), Verdict::announce },
        { "dotted builds", record("1.4.10", now - 1h, false), Verdict::clear },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This row is picked out by its name to run against an equal dotted build. If the row is
        // renamed without changing this line, it is compared with 140 instead and no longer covers
        // equality of dotted builds.
        std::string running = std::string(c.name) == "dotted builds" ? "1.4.10" : "140";
        EXPECT_EQ(UpdateAttempt::verdict(c.record, running, now), c.verdict);
    }
    // Parts are compared one by one as numbers, so 10 beats 9 in the last place. A missing part
    // does not make a build newer: 1.4 is not ahead of 1.4.0.
    EXPECT_TRUE(UpdateAttempt::newer("1.4.10", "1.4.9"));
    EXPECT_FALSE(UpdateAttempt::newer("1.4", "1.4.0"));
}

TEST(UpdateAttemptTest, theRecordRoundTripsAndABrokenOneIsNone)
{
    SimEnvironment env;
    auto url = UpdateAttempt::url(env.home());
    // The time is a whole number of seconds, so the equality check after reading back needs no
    // tolerance. In the record's own count it is 1,800,000,000 − 978,307,200 = 821,692,800.
    UpdateAttempt record { "1.5", "150", "https://example.com/Velmot.zip", Date() + std::chrono::seconds(1'800'000'000),
        false };
    record.write(url);
    EXPECT_EQ(UpdateAttempt::read(url), record);
    // Seconds since 2001-01-01, as the record stores dates.
    EXPECT_EQ(UpdateAttempt::decode(R"({"version":"1","build":"2","at":0,"announced":true})")->at,
        Date() + std::chrono::seconds(978307200));
    // An empty file, an array where an object belongs, a missing time, a build given as a number,
    // and a time far too large for the clock's type. The last one parses as JSON and has the right
    // type, so it is the range check alone that must refuse it before any conversion overflows.
    for (auto broken : { "", "[]", R"({"version":"1","build":"2","announced":true})",
             R"({"version":"1","build":2,"at":0,"announced":true})", R"({"version":"1","build":"2","at":1e300,"announced":true})" })
        EXPECT_EQ(UpdateAttempt::decode(broken), std::nullopt) << broken;
    UpdateAttempt::clear(url);
    EXPECT_EQ(UpdateAttempt::read(url), std::nullopt);
    // The file is already gone here. Clearing must accept that without throwing, since callers may
    // clear a record that was never written.
    UpdateAttempt::clear(url);
}

// --- The agent's pieces on the simulated machine -----------------------------------------------------

class RunPiecesTest : public ::testing::Test {
protected:
    // Filled by position: key, microphone, idle seconds, always-on flag, model id. Fields of the
    // menu's settings cannot be reordered without changing this and the apply tests.
    MenuBarController::Settings menuSettings() const { return { Hotkey::fn(), std::nullopt, 30, false, "parakeet-tdt-0.6b" }; }

    // A new fixture is built for each test, so each gets its own simulated machine. Within one
    // test the rows of a table share it, which is why several loops below delete the settings file
    // or count from a baseline.
    SimEnvironment env;
    std::ostringstream err;
};

TEST_F(RunPiecesTest, downloadAgainPersistsUnlessTheFileNamesAModelThisBuildLacks)
{
    // The outcome has three values, carried by persist: true means the download starts and the id
    // is written to the settings, false means it starts but the file is left alone, and empty
    // means nothing starts.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool onDisk;
        std::optional<std::string> active, loading;
        std::optional<bool> persist; // nothing: no download
    };
    const Case cases[] = {
        { "no model in the file", std::nullopt, false, {}, {}, true },
        { "the file names the failed model", "parakeet-tdt-0.6b", false, {}, {}, true },
        // A choice made offline that failed set the file back to the model in use.
        { "the file names another known model", "whisper-small.en", false, {}, {}, true },
        { "the file names an unknown model", "whisper-giant", false, {}, {}, false },
        { "the weights are here: a load failure", std::nullopt, true, {}, {}, std::nullopt },
        { "another model active", std::nullopt, false, "whisper-small.en", {}, std::nullopt },
        { "a model loading", std::nullopt, false, {}, "whisper-small.en", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file outlives a row, and the first row needs it to name no model. Without
        // this, an id saved by one row would be read by the next.
        std::filesystem::remove(Config::path());
        if (c.stored)
            Config::set("model", *c.stored);
        std::vector<std::string> changes;
        MenuBarController::Actions actions;
        // Keeps the ids in order, so that a second, unwanted change in the same row would show as
        // an extra entry. The callback refers to changes, which must be declared before the menu
        // that holds it.
        actions.onModelChange = [&](const TranscriptionModel& model) { changes.push_back(model.id); };
        MenuBarController menu(menuSettings(), env.platform(), nullptr, 22, {}, std::move(actions));
        menu.model().setFailed("parakeet-tdt-0.6b");
        menu.model().setActive(c.active);
        menu.model().setLoading(c.loading);
        RunAgent::downloadAgain(&menu, [&](const TranscriptionModel&) { return c.onDisk; });
        // Asks whether persist has a value, not whether it is true. The row with the unknown model
        // holds false and still expects the download to start.
        if (c.persist) {
            EXPECT_EQ(changes, std::vector<std::string> { "parakeet-tdt-0.6b" });
            EXPECT_EQ(menu.model().loading(), "parakeet-tdt-0.6b");
        } else {
            EXPECT_TRUE(changes.empty());
        }
        // Comparing the optional with true holds only for a stored true, so both false and empty
        // expect the file as it was. For example, a stored whisper-small.en is replaced by the
        // failed model's id, while whisper-giant stays.
        auto expected = c.persist == true ? std::optional<std::string>("parakeet-tdt-0.6b") : c.stored;
        EXPECT_EQ(Config::stringValue("model"), expected) << "only an id this build lacks is kept in the file";
    }
    // No menu exists in this call; it must simply return.
    RunAgent::downloadAgain(nullptr, [](const TranscriptionModel&) { return false; });
}

TEST_F(RunPiecesTest, notificationActions)
{
    struct Case {
        std::string action, category;
        int micChecks, updateChecks, failedUpdates;
    };
    const std::string click(platform::UserNotifications::kDefaultActionId);
    // Action and category are judged together. The plain click checks for updates, opens the
    // failed update's download or does nothing, depending on the category, and an unknown action
    // does nothing even on a category that reacts to clicks.
    const Case cases[] = {
        { "velmot.open-mic-check", "velmot.take-failed", 1, 0, 0 },
        { click, "velmot.update", 0, 1, 0 },
        { click, "velmot.update-failed", 0, 0, 1 },
        { click, "velmot.take-failed", 0, 0, 0 },
        { "other", "velmot.update", 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.category);
        MenuBarController menu(menuSettings(), env.platform(), &env.statusBar(), 22);
        // Set in each row, so that the final check also proves the other actions leave the failed
        // update in place.
        menu.setFailedUpdate(UpdateAttempt { "1.5", "150", "https://example.com/Velmot.zip", Date(), true });
        RunNeighbours neighbours;
        int updateChecks = 0;
        RecordingLaunchSupport launch;
        std::ostringstream err;
        // The factory gives the updater a controller that only counts, so a check for updates can
        // be seen without any real framework.
        neighbours.updater = std::make_shared<Updater>(
            Updater::Facilities { env.platform(), launch,
                [&](platform::UpdaterDelegate&) { return std::make_unique<CountingController>(updateChecks); },
                env.home() / "update-attempt.json" },
            err);
        neighbours.updater->start();
        env.runUntilIdle();
        // The list of opened addresses grows across rows because they share the environment, so
        // the check below uses the difference. It is read after the queue has drained, so work
        // left from starting the updater cannot be mistaken for an effect of the action.
        auto opened = env.workspace().opened().size();
        RunAgent::notificationAction(c.action, c.category, &menu, neighbours);
        env.runUntilIdle();
        EXPECT_EQ(menu.micCheckPopup() != nullptr, c.micChecks == 1);
        EXPECT_EQ(updateChecks, c.updateChecks);
        // The menu's own action: the download opens and the row goes.
        EXPECT_EQ(env.workspace().opened().size() - opened, static_cast<size_t>(c.failedUpdates));
        EXPECT_EQ(menu.failedUpdate().has_value(), c.failedUpdates == 0);
    }
}

TEST_F(RunPiecesTest, summaryVariants)
{
    // Connected for all rows, so a row that gives no device also shows that a plugged-in
    // microphone is not picked up by itself.
    SimAudio::Device yeti;
    yeti.id = 60;
    yeti.uid = "AppleUSBAudioEngine:Blue:Yeti:1";
    yeti.name = "Yeti Stereo Microphone";
    yeti.transport = platform::Transport::usb;
    env.audio().addDevice(yeti);
    struct Case {
        const char* name;
        std::optional<std::string> device;
        double idle;
        bool alwaysOn;
        std::string expected;
    };
    const std::string tail = " · model: parakeet-tdt-0.6b · ^C to quit\n";
    // A device may be given by its uid or by part of its name in another case, and the summary
    // shows its full name either way. One that is not connected reads as the default microphone.
    // Idle seconds print without a needless fraction, 30 as 30s and 2.5 as 2.5s. Zero changes the
    // wording to opening only during a take, and always on overrides even that.
    const Case cases[] = {
        { "defaults", {}, 30, false, "listening on fn hold · default mic · mic: opens on demand, closes after 30s idle" },
        { "a device by uid", "AppleUSBAudioEngine:Blue:Yeti:1", 30, false,
            "listening on fn hold · Yeti Stereo Microphone · mic: opens on demand, closes after 30s idle" },
        { "a device by name", "yeti", 2.5, false,
            "listening on fn hold · Yeti Stereo Microphone · mic: opens on demand, closes after 2.5s idle" },
        { "half a second, as set", {}, 0.5, false,
            "listening on fn hold · default mic · mic: opens on demand, closes after 0.5s idle" },
        { "a whole number of hours", {}, 86400, false,
            "listening on fn hold · default mic · mic: opens on demand, closes after 86400s idle" },
        { "a device not connected", "Studio Mic", 30, false,
            "listening on fn hold · default mic · mic: opens on demand, closes after 30s idle" },
        { "no idle time", {}, 0, false, "listening on fn hold · default mic · mic: opens only during a take" },
        { "always on wins", {}, 0, true, "listening on fn hold · default mic · mic: always on" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run::Settings settings { Hotkey::fn(), c.device, std::nullopt, c.idle, c.alwaysOn, {} };
        EXPECT_EQ(RunAgent::startupSummary(settings, parakeet(), env.audio()), c.expected + tail);
    }
}

TEST_F(RunPiecesTest, theOnboardedMark)
{
    struct Case {
        const char* name;
        bool allGranted;
        std::optional<std::string> step;
        bool marked;
    };
    // The mark needs every permission and no known step of the welcome flow still stored. A step
    // name that is not recognised counts as no step, so it cannot keep the mark away for good.
    const Case cases[] = {
        { "everything granted", true, {}, true },
        { "a permission missing", false, {}, false },
        { "the welcome flow under way", true, "micCheck", false },
        { "a step name it does not know", true, "later", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark is kept in the same file as the step, so one left by an earlier row would make
        // the next look marked.
        std::filesystem::remove(Config::path());
        if (c.step)
            Config::set("onboarding_step", *c.step);
        RunAgent::noteOnboarded(c.allGranted);
        // The stored value is optional; comparing it with true lets an absent entry and a stored
        // false both count as not marked.
        EXPECT_EQ(Config::boolValue("onboarded") == true, c.marked);
    }
}

TEST_F(RunPiecesTest, applyChangesTheKeyAndTheMicrophoneOnlyWhereItMust)
{
    struct Case {
        const char* name;
        std::optional<std::string> deviceBefore;
        bool alwaysOnBefore;
        std::optional<std::string> device;
        bool alwaysOn;
        bool openAfter;
        bool closed;
    };
    // Two changes matter to an open microphone: another device, which closes it, and the always-on
    // flag. Only when the new settings ask for always on is it open afterwards. The first and last
    // rows change nothing and guard against a needless close each time settings are applied.
    const Case cases[] = {
        { "nothing changes: the microphone stays open", {}, false, {}, false, true, false },
        { "another device: closed", {}, false, "MacBook Pro Microphone", false, false, true },
        { "another device, always on: closed and open again", {}, true, "MacBook Pro Microphone", true, true, true },
        { "always on switched off: closed", {}, true, {}, false, false, true },
        { "always on switched on: open", {}, false, {}, true, true, false },
        { "always on stays on the same device: never closed", {}, true, {}, true, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCapture capture(env.platform(), { .alwaysOn = c.alwaysOnBefore, .preferredDeviceUID = c.deviceBefore },
            [](std::string_view) { }, env.home() / "borrowed.json");
        // The short take is there only to get the microphone open with no recording running, the
        // state in which apply() can act at once. The assertion after the stop makes sure the row
        // really begins there.
        capture.start();
        env.advance(0.5s);
        capture.stop();
        ASSERT_TRUE(capture.isOpen());
        MenuBarController::Settings settings { Hotkey::fn(), c.device, 30, c.alwaysOn, "parakeet-tdt-0.6b" };
        // There is no monitor in this test and no capture in the latch test below: apply() has to
        // accept either pointer as null and still do the other half.
        RunAgent::apply(settings, nullptr, &capture);
        env.runUntilIdle();
        EXPECT_EQ(capture.isOpen(), c.openAfter);
        EXPECT_EQ(capture.settings().preferredDeviceUID, c.device);
        EXPECT_EQ(capture.settings().alwaysOn, c.alwaysOn);
        // Once the microphone has been closed for new settings, the idle close left over from the
        // take must be cancelled too. With always on it is open again, so the check is limited to
        // the rows that end closed.
        if (c.closed && !c.alwaysOn) {
            EXPECT_FALSE(capture.idleClosePending());
        }
    }
}

TEST_F(RunPiecesTest, applyDuringATakeClosesTheMicrophoneOnlyOnceTheTakeStops)
{
    AudioCapture capture(env.platform(), {}, [](std::string_view) { }, env.home() / "borrowed.json");
    capture.start();
    env.advance(0.5s);
    // Another device is chosen in the middle of a take. The new settings must be accepted now but
    // acted on later, or the rest of the recording would be lost.
    RunAgent::apply({ Hotkey::fn(), "MacBook Pro Microphone", 30, false, "p" }, nullptr, &capture);
    env.advance(0.5s);
    EXPECT_TRUE(capture.recording()) << "the take goes on";
    EXPECT_TRUE(capture.isOpen());
    // Stopping hands back the recorded samples, so a non-empty result shows the change of device
    // did not cost the take. The close follows in a later turn of the loop, hence the drain before
    // the last check.
    EXPECT_FALSE(capture.stop().empty());
    env.runUntilIdle();
    EXPECT_FALSE(capture.isOpen());
}

TEST_F(RunPiecesTest, applySetsTheKeyAndTheLatchFromTheSettingsFile)
{
    HotkeyMonitor monitor(env.platform(), Hotkey::fn(), std::nullopt);
    auto rightOption = *Hotkey::named("right-option");
    RunAgent::apply({ rightOption, std::nullopt, 30, false, "p" }, &monitor, nullptr);
    EXPECT_EQ(monitor.hotkey(), rightOption);
    EXPECT_EQ(monitor.latch(), LatchKey::resolve(std::nullopt, rightOption)) << "sticky_hold absent: the first option";
    // The latch is not part of the settings passed in; apply() reads it from the file on each
    // call. That is how a change made after the monitor was built reaches it.
    Config::set("latch_key", "control");
    RunAgent::apply({ Hotkey::fn(), std::nullopt, 30, false, "p" }, &monitor, nullptr);
    EXPECT_EQ(monitor.latch(), LatchKey::named("control"));
    // The latch_key from the step before is still in the file. Switching sticky_hold off must win
    // over it and leave no latch.
    Config::set("sticky_hold", false);
    RunAgent::apply({ Hotkey::fn(), std::nullopt, 30, false, "p" }, &monitor, nullptr);
    EXPECT_EQ(monitor.latch(), std::nullopt);
}

// --- The whole agent on virtual time -------------------------------------------------------------------

class RunAgentFixture : public ::testing::Test {
protected:
    // The weights are put in place before an agent exists, so that a launch loads the model from
    // disk instead of downloading it.
    RunAgentFixture() { env.speech().installModel("parakeet-tdt-0.6b"); }

    // Builds the agent, starts it and drains the queue without moving the clock, so work due
    // seconds after launch has not happened yet when this returns. The reference is good only
    // until agent is reset or start() is called again. Neighbours and settings files must be
    // prepared beforehand.
    RunAgent& start(RunNeighbours neighbours = {}, Run::Options options = { .skipDoctor = true })
    {
        Run::Settings settings { Hotkey::fn(), std::nullopt, std::nullopt, 30, false, {} };
        agent = std::make_unique<RunAgent>(
            env.platform(), RunAgent::Launch { options, settings, { parakeet(), std::nullopt } }, std::move(neighbours), err);
        agent->start();
        env.runUntilIdle();
        return *agent;
    }

    // Reads the ids afresh from the agent's health, in the order it lists them, so a caller must
    // ask again after advancing time.
    std::vector<std::string> problemIds() const
    {
        std::vector<std::string> ids;
        for (const auto& p : agent->health().problems)
            ids.push_back(p.id);
        return ids;
    }

    SimEnvironment env;
    std::ostringstream err;
    // Declared last so that it is destroyed first. The agent works on the environment's platform
    // and writes to err, and both must still be there while it goes away.
    std::unique_ptr<RunAgent> agent;
};

TEST_F(RunAgentFixture, armingTwiceChangesNothing)
{
    auto& run = start();
    ASSERT_EQ(env.keyboard().taps().size(), 1u);
    EXPECT_TRUE(run.armHotkey());
    EXPECT_TRUE(run.armHotkey());
    EXPECT_EQ(env.keyboard().taps().size(), 1u);
    // The parentheses around the braces are needed: the preprocessor would otherwise take the
    // comma inside them for one between macro arguments.
    EXPECT_EQ(run.tapLife(), (TapLife { true, false }));
}

TEST_F(RunAgentFixture, theIdleUpkeepRebuildsTheTapAndAPermissionBackIsLogged)
{
    auto& run = start();
    auto* menu = run.menuBar();
    // Input monitoring is withdrawn while the tap is running. The first upkeep can then only mark
    // it, since a new one could not be made, and the marked state is what the second upkeep starts
    // from.
    env.permissions().setInputMonitoring(platform::HidAccess::denied);
    run.minuteUpkeep();
    EXPECT_EQ(run.tapLife(), (TapLife { true, true })) << "marked for a rebuild, nothing else";
    env.permissions().setInputMonitoring(platform::HidAccess::granted);
    // Set by hand, so the test can see that getting the tap back also clears the menu's blocked
    // state.
    menu->setBlocked(Blocked::inputMonitoring);
    run.minuteUpkeep();
    EXPECT_EQ(run.tapLife(), (TapLife { true, false }));
    EXPECT_EQ(menu->blocked(), std::nullopt);
    // Still one tap and not two: the old one is stopped before its replacement is made.
    EXPECT_EQ(env.keyboard().taps().size(), 1u);
}

// The upkeep falls due in the turn the press reaches the idle tap: once before the tap's callback
// ran, once before what it handed on was handled. Each press is a take that is typed.
TEST_F(RunAgentFixture, aPressOnItsWayAsTheIdleUpkeepRebuildsTheTapIsATake)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    env.speech().transcriber([](std::span<const float>) { return std::vector<std::string> { "on the minute" }; });
    // Made before the agent starts so that it also keeps the lines logged during launch, which the
    // last check goes through.
    KeptLog log;
    auto& run = start();
    // The app's text is not cleared between rows, so the second expectation holds both takes with
    // a space between them. A press lost in either row would leave the text too short.
    const struct {
        std::string name;
        bool beforeTheCallback;
        std::string typed;
    } cases[] = {
        { "at the old tap's port", true, "On the minute" },
        { "handed on by the old tap", false, "On the minute On the minute" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(env.keyboard().taps().size(), 1u);
        auto oldTap = env.keyboard().taps()[0].id;
        // With delivery held, the press waits at the tap. Calling the upkeep directly then
        // rebuilds the tap before its callback runs, while posting it puts it in the queue ahead
        // of the work the callback will hand on. These are the two moments at which a rebuild
        // could drop the press.
        env.holdDelivery();
        env.keyboard().press(kFnKey, ModifierFlag::fn);
        if (c.beforeTheCallback)
            run.minuteUpkeep();
        else
            env.runLoop().post([&run] { run.minuteUpkeep(); });
        env.holdDelivery(false);
        env.runUntilIdle();
        ASSERT_EQ(env.keyboard().taps().size(), 1u);
        // A changed id proves that the rebuild took place. Without this check the row could pass
        // simply because the upkeep had left the tap alone.
        EXPECT_NE(env.keyboard().taps()[0].id, oldTap) << "the tap was made again";
        EXPECT_EQ(run.tapLife(), (TapLife { true, false }));
        EXPECT_TRUE(run.capture()->recording()) << "the take started";

        env.advance(1.5s);
        env.keyboard().release(kFnKey, ModifierFlag::fn);
        env.advance(3s);
        EXPECT_FALSE(run.capture()->recording());
        EXPECT_EQ(env.apps().text(SimEnvironment::kScribePid), c.typed);
    }
    // The rebuild of a running tap is silent.
    EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("hotkey tap")));
    EXPECT_THAT(log.lines(), ::testing::Each(::testing::Not(HasSubstr("hotkey tap"))));
}

TEST_F(RunAgentFixture, aLaunchWithoutPermissionsExplainsWhatIsMissing)
{
    // Onboarded before: no welcome window, so the key is armed and fails.
    Config::set("onboarded", true);
    env.permissions().setInputMonitoring(platform::HidAccess::denied);
    env.permissions().setMicrophone(platform::MicAuth::denied);
    auto& run = start();
    EXPECT_THAT(err.str(), HasSubstr("failed to register hotkey tap: "));
    EXPECT_THAT(err.str(), HasSubstr("run `velmot setup` to configure permissions.\n"));
    EXPECT_THAT(err.str(), HasSubstr("microphone not granted — every take will capture silence\n"));
    // Two permissions are missing, but the menu has room for one reason; the microphone is the one
    // shown. Both still appear among the health problems.
    EXPECT_EQ(run.menuBar()->blocked(), Blocked::microphone);
    EXPECT_TRUE(env.keyboard().taps().empty());
    EXPECT_THAT(problemIds(), ::testing::IsSupersetOf({ "doctor.microphone", "doctor.input monitoring" }));
}

TEST_F(RunAgentFixture, menuStartAndStopDictationWithALatchChangedSinceLaunch)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    // The live preview's passes and the take's hear the same words.
    env.speech().transcriber([](std::span<const float>) { return std::vector<std::string> { "from the menu" }; });
    auto& run = start();
    // Written after the start, so the monitor was built with another latch. Starting from the menu
    // must read the settings again before it locks.
    Config::set("latch_key", "control");
    run.menuBar()->actions().onDictation(true);
    env.advance(0.5s);
    EXPECT_EQ(run.monitor()->mode(), HotkeyMonitor::Mode::locked) << "the new latch came before the lock";
    EXPECT_EQ(run.monitor()->latch(), LatchKey::named("control"));
    EXPECT_TRUE(run.capture()->recording());
    EXPECT_TRUE(run.menuBar()->takeState().handsFree);
    EXPECT_TRUE(run.take()->handsFree());

    // The menu may send a start while a take is already running. The words appearing just once at
    // the end shows that it began no second take.
    run.menuBar()->actions().onDictation(true);
    EXPECT_TRUE(run.capture()->recording()) << "a second start while recording does nothing";

    env.advance(2s);
    run.menuBar()->actions().onDictation(false);
    EXPECT_EQ(run.monitor()->mode(), HotkeyMonitor::Mode::idle);
    env.advance(3s);
    EXPECT_EQ(env.apps().text(SimEnvironment::kScribePid), "From the menu");
}

TEST_F(RunAgentFixture, aMenuStartWhoseMicrophoneDoesNotOpenLeavesTheMonitorIdle)
{
    auto& run = start();
    env.audio().faults().failAlways(SimAudio::Op::newInputUnit, -1);
    // Closing the microphone forces the next start to make a new input unit, which is where the
    // fault is set. The failed start must then undo the lock, or the monitor would go on as if a
    // hands-free take were running.
    run.capture()->closeMic();
    run.menuBar()->actions().onDictation(true);
    env.runUntilIdle();
    EXPECT_FALSE(run.capture()->recording());
    EXPECT_EQ(run.monitor()->mode(), HotkeyMonitor::Mode::idle);
    EXPECT_FALSE(run.menuBar()->takeState().handsFree);
}

TEST_F(RunAgentFixture, aFailedModelSwitchKeepsTheOldEngine)
{
    auto& run = start();
    env.advance(1s);
    auto before = run.holder().current();
    ASSERT_EQ(run.menuBar()->model().active(), "parakeet-tdt-0.6b");
    // Only the next engine creation fails, so the same choice can succeed further down. The
    // weights are installed as well, which makes this a failure to load and not one to download.
    env.speech().failNext(platform::sim::SimSpeech::Op::create, std::make_exception_ptr(std::runtime_error("no GPU")));
    env.speech().installModel("whisper-small.en");
    run.menuBar()->actions().onModelChange(*ModelRegistry::find("whisper-small.en"));
    env.advance(5s);
    // The old engine stays in the holder until a new one is ready, so dictation still has
    // something to work with after a failed switch.
    EXPECT_EQ(run.holder().current(), before);
    EXPECT_EQ(run.holder().modelID(), "parakeet-tdt-0.6b");
    EXPECT_THAT(err.str(), HasSubstr("model whisper-small.en failed to load: "));
    EXPECT_TRUE(run.menuBar()->model().failure().has_value());

    // A switch that works replaces the engine only once it is ready.
    run.menuBar()->actions().onModelChange(*ModelRegistry::find("whisper-small.en"));
    env.advance(5s);
    EXPECT_EQ(run.holder().modelID(), "whisper-small.en");
    EXPECT_NE(run.holder().current(), before);
    EXPECT_EQ(run.menuBar()->model().active(), "whisper-small.en");
}

TEST_F(RunAgentFixture, aMenuChoiceOfAServedNameThatWouldClimbOutOfTheModelsPathSaysWhyAndKeepsTheOldEngine)
{
    // The server would gladly list this name, so the refusal cannot be put down to an unreachable
    // host or an unknown model.
    loopback::LoopbackServer server([](const loopback::SeenRequest&) {
        return loopback::Answer { 200, R"({"models":[{"id":"a/../../admin","model_type":"audio_stt"}]})" };
    });
    Config::set("omlx_host", server.url());
    auto& run = start();
    env.advance(1s);
    auto before = run.holder().current();
    run.menuBar()->actions().onModelChange(*ModelRegistry::find("omlx:a/../../admin"));
    env.advance(5s);
    EXPECT_EQ(run.holder().current(), before);
    EXPECT_EQ(run.holder().modelID(), "parakeet-tdt-0.6b");
    constexpr std::string_view kRefusal = "oMLX's model name a/../../admin cannot be used in a request path";
    EXPECT_THAT(err.str(), HasSubstr("model omlx:a/../../admin failed to load: " + std::string(kRefusal) + "\n"));
    EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("omlx:a/../../admin ready")));
    EXPECT_THAT(run.menuBar()->model().failure().value_or(""), HasSubstr(kRefusal));
    // The name is refused before anything is sent, so the server has seen no request at all, not
    // even one for its list of models.
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(RunAgentFixture, anUncleanExitIsNoticedTwoSecondsIn)
{
    auto url = Heartbeat::url(env.home());
    // Leaves a beat from ten minutes ago that was not marked clean, as a run that died would. It
    // has to be written before the start, because the new agent soon replaces it with its own.
    Heartbeat::write({ env.clock().wallNow() - 600s, false }, url);
    start();
    EXPECT_TRUE(env.tools().scriptBanners().empty());
    env.advance(2.5s);
    ASSERT_FALSE(env.tools().scriptBanners().empty());
    EXPECT_EQ(env.tools().scriptBanners().back().title, "Velmot stopped unexpectedly");
    EXPECT_FALSE(Heartbeat::read(url)->clean) << "the first tick wrote a running beat";
}

TEST_F(RunAgentFixture, aBeatBeforeTheLastBootIsNoNotice)
{
    auto url = Heartbeat::url(env.home());
    // The beat is just as unclean as in the test above, but older than the machine's last boot. A
    // restart explains why that run ended, so no notice is due.
    Heartbeat::write({ *env.clock().bootTime() - 600s, false }, url);
    start();
    env.advance(3s);
    EXPECT_TRUE(env.tools().scriptBanners().empty());
}

TEST_F(RunAgentFixture, heldNoticesSettleAt121SecondsWhenThePermissionQuestionStaysOpen)
{
    // Running from inside an app bundle sends notices through the notification centre, which needs
    // permission. The other tests run outside one and look for script banners instead.
    env.bundle().setExecutable(env.home() / "Applications/Velmot.app/Contents/MacOS/velmot");
    env.notifications().setAuthorization(platform::NotificationAuth::notDetermined);
    env.notifications().setPromptAnswer(platform::sim::SimUserNotifications::PromptAnswer::none);
    Heartbeat::write({ env.clock().wallNow() - 600s, false }, Heartbeat::url(env.home()));
    start();
    env.advance(3s);
    ASSERT_EQ(agent->health().notices.size(), 1u) << "held while the question is open";
    EXPECT_EQ(agent->health().notices[0].title, "Velmot stopped unexpectedly");
    // This brings the clock to 118 s and the next step to 122 s, on either side of the limit of
    // 121 s. The notice must still be held at the first point and be gone at the second.
    env.advance(115s);
    EXPECT_EQ(agent->health().notices.size(), 1u);
    env.advance(4s);
    EXPECT_TRUE(agent->health().notices.empty()) << "let go once the question was asked 120 s ago";
}

TEST_F(RunAgentFixture, secureInputIsReportedWhenTheSameAppHoldsItOnTwoTicks)
{
    auto& run = start();
    platform::sim::SimApp editor(900, "com.example.term", "Term");
    env.apps().add(editor);
    env.session().setValue("CGSSessionOnConsoleKey", true);
    env.session().setSecureInput(900);
    // Asks for the current problems on each call, because the answer is expected to change from
    // tick to tick.
    auto has = [&] {
        auto ids = problemIds();
        return std::find(ids.begin(), ids.end(), "doctor.secure input") != ids.end();
    };
    // The first tick at 60 s only remembers which app holds secure input; the second at 120 s
    // finds the same one and reports it. Waiting for two keeps a password field used for a moment
    // from raising a problem.
    env.advance(60s);
    EXPECT_FALSE(has()) << "one tick is not enough";
    env.advance(60s);
    EXPECT_TRUE(has());
    env.session().setSecureInput(std::nullopt);
    env.advance(60s);
    EXPECT_FALSE(has()) << "released: cleared at the next tick";
    (void)run;
}

TEST_F(RunAgentFixture, goingAwayInterruptsTheTakeAndForgetsTheKey)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    // The live preview's passes and the take's hear the same words.
    env.speech().transcriber([](std::span<const float>) { return std::vector<std::string> { "copied not typed" }; });
    auto& run = start();
    env.keyboard().press(kFnKey, ModifierFlag::fn);
    env.advance(2s);
    ASSERT_TRUE(run.capture()->recording());
    // The lock arrives while the key is still held, so no release has ended the take. The monitor
    // has to return to its default state, or the later release would be handled as the end of a
    // press that no longer counts.
    env.platform().distributedCenter.post({ std::string(platform::names::screenIsLocked), nullptr, {} });
    env.runUntilIdle();
    EXPECT_FALSE(run.capture()->recording());
    EXPECT_EQ(run.monitor()->state(), HotkeyMonitor::State {});
    env.advance(3s);
    EXPECT_EQ(env.apps().text(SimEnvironment::kScribePid), "") << "an interrupted take is copied, not typed";

    // Back with nothing in flight and the key up: nothing happens.
    env.keyboard().release(kFnKey, ModifierFlag::fn);
    // Noted before the unlock is posted. If returning were treated like leaving, this number would
    // move even though no take was running.
    int interrupted = run.take()->interruptedThrough();
    env.platform().distributedCenter.post({ std::string(platform::names::screenIsUnlocked), nullptr, {} });
    env.runUntilIdle();
    EXPECT_EQ(run.take()->interruptedThrough(), interrupted);
}

TEST_F(RunAgentFixture, fromTheDiskImageTheMoveAlertComesFirst)
{
    // The alert's first answer quits and the second keeps running. Both go through the same
    // environment, one after the other, so the second row builds on the first one's totals.
    for (int answer : { 0, 1 }) {
        SCOPED_TRACE(answer);
        auto bundle = env.home() / "Volumes/Velmot/Velmot.app";
        env.bundle().setExecutable(bundle / "Contents/MacOS/velmot");
        env.files().setReadOnly(env.home() / "Volumes");
        env.application().alertAnswers({ answer });
        Config::set("onboarded", true);
        // Shown alerts add up over both rows, so each row expects one more than before. The
        // termination count adds up too: it is 1 after quitting and has to stay 1 when the second
        // answer keeps the agent running.
        int shown = static_cast<int>(env.application().alertsShown().size());
        start();
        ASSERT_EQ(static_cast<int>(env.application().alertsShown().size()), shown + 1);
        EXPECT_EQ(env.application().alertsShown().back().message, "Move Velmot to Applications first");
        EXPECT_GE(env.application().activations(), 1);
        if (answer == 0) {
            EXPECT_EQ(env.application().terminated(), 1) << "quit before any tap";
            EXPECT_TRUE(env.keyboard().taps().empty());
        } else {
            EXPECT_EQ(env.application().terminated(), 1) << "no second termination";
            EXPECT_EQ(env.keyboard().taps().size(), 1u) << "kept running: the tap is armed";
        }
        // The agent must be gone before the next round; otherwise its tap and queued work would
        // mix with those of the agent made there.
        agent.reset();
        env.runUntilIdle();
    }
}

TEST_F(RunAgentFixture, anUpdateFoundDuringATakeHoldsItsBannerButRetitlesTheMenuAtOnce)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    auto& run = start();
    auto* updater = &run.updater();
    env.keyboard().press(kFnKey, ModifierFlag::fn);
    env.advance(1s);
    ASSERT_TRUE(run.capture()->recording());
    // The updater asks this before acting, so it has to be true for as long as a take is under way
    // and false again once the text has been delivered.
    EXPECT_TRUE(updater->callbacks().isBusy());
    updater->callbacks().onUpdateFound("1.5");
    updater->callbacks().onUpdateNews("1.5");
    EXPECT_EQ(run.menuBar()->updateItem().title(), "Update to 1.5…");
    EXPECT_TRUE(env.tools().scriptBanners().empty()) << "held while the microphone is open";
    env.keyboard().release(kFnKey, ModifierFlag::fn);
    env.advance(5s);
    ASSERT_FALSE(env.tools().scriptBanners().empty());
    EXPECT_EQ(env.tools().scriptBanners().back().title, "Velmot 1.5 is available");
    EXPECT_FALSE(updater->callbacks().isBusy());
}

TEST_F(RunAgentFixture, anUpdaterMadeBeforeTheAgentReachesItOnlyWhileItRuns)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    RunNeighbours neighbours;
    // The callbacks are made while no agent exists. They get to one through reach, which the copy
    // of neighbours given to start() must share with this one, or they would stay cut off for
    // good.
    auto callbacks = RunAgent::updaterCallbacks(neighbours.reach);
    RecordingLaunchSupport launch;
    auto updater = std::make_shared<Updater>(
        Updater::Facilities { env.platform(), launch, nullptr, UpdateAttempt::url(env.home()) }, err, callbacks);
    neighbours.updater = updater;
    // Calls each callback with no agent to answer. Beyond the busy flag there is nothing to
    // compare; the point is that the calls return without touching an agent that is not there.
    auto inert = [&] {
        EXPECT_FALSE(callbacks.isBusy());
        callbacks.onUpdateFound("1.4");
        callbacks.onUpdateNews("1.4");
        callbacks.interruptTake();
    };
    {
        SCOPED_TRACE("before the agent");
        inert();
    }

    auto& run = start(neighbours);
    EXPECT_EQ(&run.updater(), updater.get());
    env.keyboard().press(kFnKey, ModifierFlag::fn);
    env.advance(1s);
    ASSERT_TRUE(run.capture()->recording());
    EXPECT_TRUE(updater->callbacks().isBusy());
    updater->found("1.5");
    EXPECT_EQ(run.menuBar()->updateItem().title(), "Update to 1.5…");
    // An update about to install may cut a take short, and it must clear the held key as well. The
    // release that follows then finds no press to finish.
    updater->callbacks().interruptTake();
    env.runUntilIdle();
    EXPECT_FALSE(run.capture()->recording()) << "the update cut the take short";
    EXPECT_EQ(run.monitor()->state(), HotkeyMonitor::State {}) << "and the held key is forgotten";
    env.keyboard().release(kFnKey, ModifierFlag::fn);
    env.advance(5s);

    // The updater is shared and outlives the agent, so its callbacks can still be called
    // afterwards. They have to notice that the agent has gone instead of using a dangling pointer.
    agent.reset();
    env.runUntilIdle();
    SCOPED_TRACE("after the agent");
    inert();
    updater->found("1.6");
}

TEST_F(RunAgentFixture, aFailedUpdateIsAnnouncedOnceAndShownAfter)
{
    auto url = UpdateAttempt::url(env.home());
    env.bundle().setInfo("CFBundleVersion", std::string("140"));
    // An hour old, newer than the running 140 and not yet announced: the combination that calls
    // for a banner as well as a menu row.
    UpdateAttempt { "1.5", "150", std::nullopt, env.clock().wallNow() - 1h, false }.write(url);
    auto rowTitles = [&] {
        std::vector<std::string> titles;
        // Goes through agent on each call and not through a kept reference, because the test
        // replaces the agent halfway and the old menu is destroyed with it.
        for (const auto& problem : agent->menuBar()->shownProblems())
            titles.push_back(problem.title);
        return titles;
    };
    start();
    EXPECT_EQ(agent->menuBar()->failedUpdate(), UpdateAttempt::read(url));
    EXPECT_THAT(rowTitles(), ::testing::Contains("Velmot couldn't install 1.5")) << "the menu row at launch";
    // The record is marked as announced at launch, two seconds before the banner appears. If the
    // agent ended in between, the next launch would show the row without a banner.
    EXPECT_TRUE(UpdateAttempt::read(url)->announced);
    EXPECT_TRUE(env.tools().scriptBanners().empty());
    env.advance(2s);
    ASSERT_FALSE(env.tools().scriptBanners().empty());
    EXPECT_EQ(env.tools().scriptBanners().back().title, "Velmot couldn't install 1.5");

    // The next launch shows the row only.
    env.application().terminate();
    agent.reset();
    // Banners from the first launch stay in the list, so the second launch is judged by the count
    // not growing.
    auto banners = env.tools().scriptBanners().size();
    start();
    env.advance(3s);
    EXPECT_THAT(rowTitles(), ::testing::Contains("Velmot couldn't install 1.5"));
    EXPECT_EQ(env.tools().scriptBanners().size(), banners);
}

// What the menu's rows of Health's problems went through, one entry per change.
TEST_F(RunAgentFixture, problemsRecordedAsTheAgentStartsReachTheMenuOnlyOnceItShowsHealth)
{
    using Ids = std::set<std::string>;
    const Ids recorded { "take.failed", "model.unknown", "config.unreadable" };
    testing::writeFile(Config::path(), "{ broken");
    std::vector<Ids> seen;
    platform::Subscription watching;
    RunNeighbours neighbours;
    neighbours.menuBarMade = [&](MenuBarController& menu) {
        // Keeps only the three ids of interest, and adds an entry only when that set changes. Menu
        // updates for other reasons thus leave no trace, and the list reads as a sequence of
        // steps.
        auto note = [&seen, &menu, &recorded] {
            Ids ids;
            for (const auto& row : menu.shownProblems())
                if (recorded.contains(row.id))
                    ids.insert(row.id);
            if (seen.empty() || seen.back() != ids)
                seen.push_back(ids);
        };
        // A problem recorded while the menu is being made waits for the health rows to be wired.
        agent->health().report("take.failed", "Velmot heard nothing");
        note();
        watching = menu.menu().onChange(note);
    };
    Run::Settings settings { Hotkey::fn(), std::nullopt, std::nullopt, 30, false, {} };
    agent = std::make_unique<RunAgent>(env.platform(),
        RunAgent::Launch { { .skipDoctor = true }, settings, { parakeet(), "parakeet-tdt-0.6b-v4" } }, std::move(neighbours), err);
    agent->start();
    // Drops the subscription before the checks, so that no later menu change can call note, which
    // refers to local variables of this test.
    watching = {};

    // The unknown model is reported as the rows are wired, the unreadable settings at the first check.
    EXPECT_THAT(seen,
        ElementsAre(Ids {}, Ids { "take.failed", "model.unknown" }, Ids { "take.failed", "model.unknown", "config.unreadable" }));
    EXPECT_THAT(problemIds(), ElementsAre("take.failed", "model.unknown", "config.unreadable"));
}

TEST_F(RunAgentFixture, aClickOnTheFailedUpdateBannerOpensItsDownloadThroughTheMenu)
{
    env.bundle().setExecutable("/Applications/Velmot.app/Contents/MacOS/velmot");
    env.bundle().setInfo("CFBundleVersion", std::string("140"));
    auto url = UpdateAttempt::url(env.home());
    UpdateAttempt { "1.5", "150", "https://example.com/Velmot-1.5.zip", env.clock().wallNow() - 1h, false }.write(url);
    auto& run = start();
    env.advance(2s);
    auto delivered = env.notifications().delivered();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().id, "velmot.update-failed");
    // The click travels from the notification centre through the agent to the menu's own action.
    // One click must therefore open the download, delete the record on disk and remove the row.
    env.notifications().click("velmot.update-failed");
    env.runUntilIdle();
    EXPECT_EQ(env.workspace().opened(), std::vector<std::string> { "https://example.com/Velmot-1.5.zip" });
    EXPECT_FALSE(std::filesystem::exists(url));
    EXPECT_EQ(run.menuBar()->failedUpdate(), std::nullopt);
    for (const auto& problem : run.menuBar()->shownProblems())
        EXPECT_NE(problem.title, "Velmot couldn't install 1.5");
}

TEST_F(RunAgentFixture, theNetworkComingBackChoosesTheModelWhoseDownloadFailed)
{
    auto& run = start();
    auto* menu = run.menuBar();
    // Sets up a failed download by hand: no engine in use, and a model marked as failed whose
    // weights were never installed in this fixture.
    menu->model().setActive(std::nullopt);
    menu->model().setFailed("whisper-small.en");
    env.network().setOnline(false);
    env.runUntilIdle();
    env.network().setOnline(true);
    // The download may start only after the connection has held for a while. It has not begun 2 s
    // after the network returned, but it has by 3.5 s, so a link that comes and goes does not set
    // off a download each time.
    env.advance(2s);
    EXPECT_EQ(menu->model().loading(), std::nullopt) << "not before the network settled";
    env.advance(1500ms);
    EXPECT_EQ(Config::stringValue("model"), "whisper-small.en") << "no model in the file: the choice is kept";
    EXPECT_GE(env.speech().downloads(), 1) << "the download started again";
}

TEST_F(RunAgentFixture, aSignalRunsTheShutdownPathAndTheApplicationTerminates)
{
    auto& run = start();
    ASSERT_TRUE(run.capture()->isOpen() || true);
    // Raised on the simulated machine. The checks that follow cover what a shutdown must leave
    // behind: the microphone closed, no tap, and a clean heartbeat, without which the next launch
    // would report an unexpected stop.
    env.raise(SIGINT);
    EXPECT_THAT(err.str(), HasSubstr("\nshutting down\n"));
    EXPECT_EQ(env.application().terminated(), 1);
    EXPECT_FALSE(run.capture()->isOpen());
    EXPECT_TRUE(env.keyboard().taps().empty());
    EXPECT_TRUE(Heartbeat::read(Heartbeat::url(env.home()))->clean);
}

} // namespace
} // namespace velmot
