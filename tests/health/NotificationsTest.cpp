/*
 * Runs Notifications and Banners against a simulated machine, from asking for permission to
 * posting, clicking and withdrawing. Set-up and answers are handled on the run loop, so a test
 * first calls `runUntilIdle` or `advance` and then looks at the centre, the log or the callback
 * count. Banners holds a banner while the microphone is open and passes it to `postBanner`
 * afterwards. The last tests cover a program outside an app bundle and an answer that comes after
 * Notifications is gone.
 */
#include "velmot/health/Notifications.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::NotificationAuth;
using platform::NotificationRequest;
using platform::Seconds;
using platform::sim::SimUserNotifications;
using Banner = BannerHold::Banner;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class NotificationsInBundleTest : public ::testing::Test {
protected:
    NotificationsInBundleTest()
    {
        // This runs after the members are built, so `notifications` is constructed before the path
        // is set and has to look at the bundle later. The path inside an .app is what sets these
        // tests apart from the one outside a bundle.
        env.bundle().setExecutable("/Applications/Velmot.app/Contents/MacOS/velmot");
        banners.micOpen = [this] { return micOpen; };
    }

    platform::sim::SimEnvironment env;
    SimUserNotifications& centre = env.notifications();
    Notifications notifications { { env.notifications(), env.tools(), env.bundle(), env.runLoop() } };
    // The order of declaration matters: banners is destroyed before the `notifications` its
    // callback uses, and both go before `env`, whose run loop and centre they refer to.
    Banners banners { env.runLoop(), [this](const Banner& b) { notifications.postBanner(b); } };
    bool micOpen = false;
    int decidedCalls = 0;
    std::function<void()> onDecided = [this] { ++decidedCalls; };
};

// A refusal and a failed request both count as decided, so `onDecided` runs once in each case and
// nobody goes on waiting; only `granted` tells them apart from consent.
TEST_F(NotificationsInBundleTest, prepareSetsUpTheCentreAndAsks)
{
    struct Case {
        const char* name;
        SimUserNotifications::PromptAnswer answer;
        bool fails;
        bool granted;
        std::string line;
    };
    const Case cases[] = {
        { "allowed", SimUserNotifications::PromptAnswer::allow, false, true, "" },
        { "refused", SimUserNotifications::PromptAnswer::refuse, false, false,
            "notifications: not allowed — System Settings → Notifications → Velmot\n" },
        { "failed", SimUserNotifications::PromptAnswer::allow, true, false,
            "notifications: " + SimUserNotifications::errorText(1)
                + " — System Settings → Notifications → Velmot. The menu still carries alerts.\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a machine of its own, since the answer, the delegate and the categories
        // stay in the centre.
        platform::sim::SimEnvironment machine;
        machine.bundle().setExecutable("/Applications/Velmot.app/Contents/MacOS/velmot");
        machine.notifications().setAuthorization(NotificationAuth::notDetermined);
        machine.notifications().setPromptAnswer(c.answer);
        if (c.fails)
            machine.notifications().faults().failNext(SimUserNotifications::Op::requestAuthorization, 1);
        Notifications shown({ machine.notifications(), machine.tools(), machine.bundle(), machine.runLoop() });
        int calls = 0;
        ::testing::internal::CaptureStderr();
        shown.prepare([&] { ++calls; });
        EXPECT_FALSE(machine.notifications().hasDelegate()) << "the set-up runs later on the main sequence";
        machine.runUntilIdle();
        // The whole output is compared, so the allowed case also proves that nothing is logged on
        // success.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(shown.decided());
        EXPECT_EQ(shown.granted(), c.granted);
        EXPECT_TRUE(machine.notifications().hasDelegate());
        EXPECT_EQ(machine.notifications().categories(),
            (std::vector<platform::NotificationCategory> {
                { "velmot.take-failed", { { "velmot.open-mic-check", "Open Mic Check", true } } } }));
        // Inside a bundle no outside tool is run, not even after a refusal or a failure.
        EXPECT_TRUE(machine.tools().toolLog().empty());
    }
}

TEST_F(NotificationsInBundleTest, anUnansweredPromptHoldsAlertsUntilTheAnswer)
{
    centre.setAuthorization(NotificationAuth::notDetermined);
    // Leaves the prompt open, so the request made by `prepare` stays unanswered until
    // `answerPrompt`.
    centre.setPromptAnswer(SimUserNotifications::PromptAnswer::none);
    notifications.prepare(onDecided);
    env.runUntilIdle();
    EXPECT_EQ(centre.prompts(), 1);
    EXPECT_TRUE(notifications.undecided());
    // Reads the status while it is still `notDetermined`; taking that reading for an answer would
    // release held alerts too early.
    notifications.refresh(onDecided);
    env.runUntilIdle();
    EXPECT_EQ(decidedCalls, 0) << "a reading of the open question decides nothing";

    centre.answerPrompt(true);
    env.runUntilIdle();
    // This call comes from the answer to the request that `prepare` made, not from the refresh
    // before it.
    EXPECT_EQ(decidedCalls, 1);
    EXPECT_FALSE(notifications.undecided());
    notifications.refresh(onDecided);
    env.runUntilIdle();
    EXPECT_EQ(decidedCalls, 1) << "refresh after the answer does not decide again";
}

// The steps run in order on one Notifications, and `calls` is the running total. The first status
// other than `notDetermined` decides and raises it to 1; later changes move `granted` but leave
// the total alone. Provisional permission counts as decided but not as granted.
TEST_F(NotificationsInBundleTest, refreshCallsOnDecidedOnlyWhenNewlyDecided)
{
    struct Step {
        NotificationAuth status;
        bool granted;
        bool decided;
        int calls;
    };
    const Step steps[] = {
        { NotificationAuth::notDetermined, false, false, 0 },
        { NotificationAuth::provisional, false, true, 1 },
        { NotificationAuth::authorized, true, true, 1 },
        { NotificationAuth::denied, false, true, 1 }, // turned off in System Settings
        { NotificationAuth::authorized, true, true, 1 }, // and on again
    };
    for (const auto& step : steps) {
        centre.setAuthorization(step.status);
        notifications.refresh(onDecided);
        env.runUntilIdle();
        EXPECT_EQ(notifications.granted(), step.granted);
        EXPECT_EQ(notifications.decided(), step.decided);
        EXPECT_EQ(decidedCalls, step.calls);
    }
}

TEST_F(NotificationsInBundleTest, postingReplacingAndWithdrawing)
{
    centre.setAuthorization(NotificationAuth::authorized);
    // `granted` comes from this reading, and without it `postBanner` would only log. The empty
    // callback shows that a caller need not care about the decision.
    notifications.refresh({});
    env.runUntilIdle();

    notifications.postBanner({ "Velmot — Takes fail", "first", "velmot.take-failed", "take.failed" });
    notifications.postBanner({ "Velmot — Takes fail", "second", "velmot.take-failed", "take.failed" });
    notifications.postBanner({ "Notice", "once", std::nullopt, std::nullopt });
    env.runUntilIdle();
    auto delivered = centre.delivered();
    ASSERT_EQ(delivered.size(), 2u) << "a banner with an id replaces itself";
    // The second post took the place of the first: its body is "second", and the problem id serves
    // as both request id and thread id.
    EXPECT_EQ(delivered[0],
        (NotificationRequest { "take.failed", "Velmot — Takes fail", "second", "velmot.take-failed", "take.failed" }));
    EXPECT_EQ(delivered[1].id.size(), 36u) << "a notice gets an identifier of its own";
    EXPECT_EQ(delivered[1].threadId, std::nullopt);
    EXPECT_EQ(delivered[1].category, std::nullopt);

    // Withdrawing takes back what was delivered and what still waits in the hold.
    micOpen = true;
    // `wait` returns true when it has kept the banner, which happens here because the microphone
    // is open.
    EXPECT_TRUE(banners.wait({ "Held", "", std::nullopt, "doctor.accessibility" }));
    notifications.withdraw("take.failed", banners);
    notifications.withdraw("doctor.accessibility", banners);
    EXPECT_TRUE(banners.snapshot().held.empty());
    // Closing the microphone and letting a second pass would send out anything still held. One
    // delivered banner, the notice, shows that the held one is really gone.
    micOpen = false;
    env.advance(Seconds(1));
    ASSERT_EQ(centre.delivered().size(), 1u);
    // The centre is asked to remove both ids, although the second was never delivered: `withdraw`
    // does not need to know how far a banner got.
    EXPECT_EQ(centre.removed(), (std::vector<std::string> { "take.failed", "doctor.accessibility" }));

    // Makes the next add fail with code 3, whose text must then appear in the log together with
    // the banner's title.
    centre.faults().failNext(SimUserNotifications::Op::add, 3);
    ::testing::internal::CaptureStderr();
    notifications.postBanner({ "Rejected", "", std::nullopt, std::nullopt });
    env.runUntilIdle();
    EXPECT_TRUE(contains(::testing::internal::GetCapturedStderr(),
        "notification failed (" + SimUserNotifications::errorText(3) + "): Rejected"));
}

TEST_F(NotificationsInBundleTest, clicksReachOnActionOnTheMainSequence)
{
    centre.setAuthorization(NotificationAuth::authorized);
    notifications.prepare({});
    env.runUntilIdle();
    std::vector<std::pair<std::string, std::string>> actions;
    bool onMain = true;
    notifications.onAction = [&](const std::string& action, const std::string& category) {
        // Once false it stays false, so a single call away from the main thread fails the check at
        // the end.
        onMain = onMain && env.runLoop().isMainThread();
        actions.emplace_back(action, category);
    };
    notifications.postBanner({ "Velmot — Takes fail", "", "velmot.take-failed", "take.failed" });
    notifications.postBanner({ "Notice", "", std::nullopt, "plain" });
    env.runUntilIdle();

    centre.clickAction("take.failed", "velmot.open-mic-check");
    centre.click("plain");
    env.runUntilIdle();
    EXPECT_TRUE(onMain);
    // A click on the banner itself arrives as "default", and a banner without a category gives an
    // empty string.
    EXPECT_EQ(actions,
        (std::vector<std::pair<std::string, std::string>> {
            { "velmot.open-mic-check", "velmot.take-failed" }, { "default", "" } }));
    // Both responses, the button and the plain click, must be reported back to the centre as
    // completed.
    EXPECT_EQ(centre.completedResponses(), 2);
    EXPECT_EQ(centre.presentInFront({ "x", "T", "B", {}, {} }), (platform::NotificationPresentation { true, true }));
}

TEST_F(NotificationsInBundleTest, notGrantedBannersAreLoggedNotShown)
{
    std::vector<std::string> shown;
    centre.setBannerShown([&](const NotificationRequest& banner) { shown.push_back(banner.title); });
    centre.setAuthorization(NotificationAuth::denied);
    notifications.refresh({});
    env.runUntilIdle();
    ::testing::internal::CaptureStderr();
    notifications.postBanner({ "Title", "Body", std::nullopt, std::nullopt });
    env.runUntilIdle();
    EXPECT_TRUE(contains(
        ::testing::internal::GetCapturedStderr(), "notification not posted (notifications are off for Velmot): Title"));
    EXPECT_TRUE(centre.delivered().empty());
    EXPECT_TRUE(shown.empty());
    // Being refused does not lead to the scripted banner used outside a bundle; the log line is
    // all that remains.
    EXPECT_TRUE(env.tools().toolLog().empty());
}

// Inside a bundle the whole chain: a take's alert waits for the microphone, goes to the centre
// under the problem id, which shows it then, and clearing the problem takes it back.
TEST_F(NotificationsInBundleTest, healthAlertsThroughTheCentre)
{
    std::vector<NotificationRequest> shown;
    centre.setBannerShown([&](const NotificationRequest& banner) { shown.push_back(banner); });
    // No status is set first, so this relies on the simulated centre starting out with permission
    // granted.
    notifications.refresh({});
    env.runUntilIdle();
    AlertLedger ledger(std::nullopt);
    // The two helpers join the parts: an alert goes through `banners`, which may hold it, and a
    // withdrawal reaches both the hold and the centre.
    Health health(ledger, [&] { return env.clock().wallNow(); }, bannerAlert(banners, notifications),
        bannerWithdraw(banners, notifications), env.clock().localZone());
    micOpen = true;
    ::testing::internal::CaptureStderr();
    health.report("take.failed", "Takes fail");
    env.advance(Seconds(3));
    EXPECT_TRUE(centre.delivered().empty());
    EXPECT_TRUE(shown.empty());
    micOpen = false;
    // Half a second after the microphone closes is enough for the held banner to go out.
    env.advance(Seconds(0.5));
    (void)::testing::internal::GetCapturedStderr();
    auto delivered = centre.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].id, "take.failed");
    EXPECT_EQ(delivered[0].category, "velmot.take-failed");
    // Comparing whole lists shows that the banner appeared once and that nothing else was shown.
    EXPECT_EQ(shown, delivered);
    ::testing::internal::CaptureStderr();
    health.clear("take.failed");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(centre.delivered().empty());
}

TEST(NotificationsOutsideTest, noCentreOutsideABundle)
{
    platform::sim::SimEnvironment env;
    Notifications notifications({ env.notifications(), env.tools(), env.bundle(), env.runLoop() });
    Banners banners(env.runLoop(), [&](const Banner& b) { notifications.postBanner(b); });
    int calls = 0;
    ::testing::internal::CaptureStderr();
    notifications.prepare([&] { ++calls; });
    notifications.refresh([&] { ++calls; });
    env.runUntilIdle();
    // Both `prepare` and `refresh` ran, yet the line is expected exactly once.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "notifications: running outside the app bundle — alerts will use the generic script icon\n");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(notifications.decided());
    // `undecided` is not simply the opposite of `decided`: here both are false, so alerts are not
    // held for an answer that cannot come.
    EXPECT_FALSE(notifications.undecided()) << "nothing to wait for outside a bundle";
    EXPECT_FALSE(env.notifications().hasDelegate());
    notifications.withdraw("take.failed", banners);
    EXPECT_TRUE(env.notifications().removed().empty()) << "a scripted banner cannot be taken back";
}

// An answer that arrives after the notifications went runs nothing.
TEST(NotificationsLifetimeTest, aLateAnswerFindsNothingToCall)
{
    platform::sim::SimEnvironment env;
    env.bundle().setExecutable("/Applications/Velmot.app/Contents/MacOS/velmot");
    env.notifications().setAuthorization(NotificationAuth::notDetermined);
    env.notifications().setPromptAnswer(SimUserNotifications::PromptAnswer::none);
    int calls = 0;
    {
        // The inner scope ends the Notifications while its prompt is still open; `env` and `calls`
        // live on, so a wrong late call would be counted instead of touching dead memory.
        Notifications notifications({ env.notifications(), env.tools(), env.bundle(), env.runLoop() });
        notifications.prepare([&] { ++calls; });
        env.runUntilIdle();
        EXPECT_TRUE(env.notifications().hasDelegate());
    }
    // Destruction must take the delegate off the centre, which outlives it.
    EXPECT_FALSE(env.notifications().hasDelegate());
    env.notifications().answerPrompt(true);
    env.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace velmot
