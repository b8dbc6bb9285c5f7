/*
 * Checks that notifications wait while a take has the microphone open, and that they are shown
 * afterwards. A banner is first offered to the hold; if it is refused the caller posts it, and if
 * it is taken the run loop posts it later, once the microphone has closed or the hold has lasted
 * too long. Time is simulated, so held banners move only when a test advances it. The last tests
 * join the hold to the health reports and to the notification back end.
 */
#include "velmot/health/Banners.hpp"
#include "velmot/health/Notifications.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::Seconds;
using Banner = BannerHold::Banner;

class BannersTest : public ::testing::Test {
protected:
    // The callback reads the fixture's flag on each call, so a test opens or closes the microphone
    // by setting a bool.
    BannersTest() { banners.micOpen = [this] { return micOpen; }; }

    // The caller's pattern: post at once unless the hold took it.
    void show(const Banner& banner)
    {
        if (!banners.wait(banner))
            posted.push_back(banner.title);
    }

    platform::sim::SimEnvironment env;
    std::vector<std::string> posted;
    bool micOpen = false;
    // Declared last, because it uses the run loop and the list above; it is also destroyed first,
    // while both still exist.
    Banners banners { env.runLoop(), [this](const Banner& b) { posted.push_back(b.title); } };
};

TEST(BannerHoldTest, holdAndDropRules)
{
    BannerHold hold;
    // The arguments after the banner are whether the microphone is open and the time. With it
    // closed and nothing waiting, the banner is refused and the caller has to post it.
    EXPECT_FALSE(hold.hold({ "a", "", {}, "x" }, false, 1));
    EXPECT_TRUE(hold.hold({ "b", "", {}, "x" }, true, 2));
    EXPECT_EQ(hold.since, 2);
    EXPECT_TRUE(hold.hold({ "c", "", {}, std::nullopt }, false, 3)) << "behind a waiting banner";
    // The time is that of the first banner held. If the one at 3 moved it, a steady stream of
    // banners could put off the release without end.
    EXPECT_EQ(hold.since, 2);
    hold.drop("x");
    // Only the banner with the dropped id goes; one without an id stays, and so does the start
    // time while anything is held.
    ASSERT_EQ(hold.held.size(), 1u);
    EXPECT_EQ(hold.held[0].title, "c");
    EXPECT_TRUE(hold.since);
    // Gives the last banner an id so that it can be dropped: emptying the hold must also clear its
    // start time.
    hold.held[0].id = "y";
    hold.drop("y");
    EXPECT_TRUE(hold.held.empty());
    EXPECT_FALSE(hold.since);
}

TEST_F(BannersTest, micClosedPostsAtOnce)
{
    show({ "now", "", {}, {} });
    EXPECT_EQ(posted, std::vector<std::string> { "now" });
}

TEST_F(BannersTest, heldUntilHalfASecondAfterTheMicCloses)
{
    micOpen = true;
    show({ "first", "", {}, "take.failed" });
    show({ "second", "", {}, {} });
    env.advance(Seconds(10.2));
    EXPECT_TRUE(posted.empty());
    micOpen = false;
    // A banner after the mic closed but before the poll released the others goes behind them.
    show({ "third", "", {}, {} });
    EXPECT_TRUE(posted.empty());
    env.advance(Seconds(0.5));
    // Released in the order of arrival, the late one included.
    EXPECT_EQ(posted, (std::vector<std::string> { "first", "second", "third" }));
    env.advance(Seconds(5));
    EXPECT_EQ(posted.size(), 3u) << "nothing is posted twice";
    EXPECT_TRUE(banners.snapshot().held.empty());
    EXPECT_FALSE(banners.snapshot().since);
}

TEST_F(BannersTest, aMicOpenForFiveMinutesReleasesAnyway)
{
    micOpen = true;
    show({ "early", "", {}, {} });
    // The two steps add up to 300.5 seconds, so the first ends just short of five minutes and the
    // second just past them, with the microphone open throughout.
    env.advance(Seconds(299.4));
    EXPECT_TRUE(posted.empty());
    env.advance(Seconds(1.1));
    EXPECT_EQ(posted, std::vector<std::string> { "early" });
    // The new hold counts its own five minutes; were the old start time kept, this banner would be
    // released at once.
    show({ "later", "", {}, {} });
    EXPECT_EQ(banners.snapshot().held.size(), 1u) << "a later banner starts a new hold";
    env.advance(Seconds(10));
    EXPECT_EQ(posted.size(), 1u);
    micOpen = false;
    env.advance(Seconds(0.5));
    EXPECT_EQ(posted, (std::vector<std::string> { "early", "later" }));
}

TEST_F(BannersTest, droppingTheOnlyHeldBannerEndsTheHold)
{
    micOpen = true;
    show({ "gone", "", {}, "take.failed" });
    banners.drop("take.failed");
    micOpen = false;
    // Well past the half second a release takes, so a banner that was still held would have
    // appeared.
    env.advance(Seconds(2));
    EXPECT_TRUE(posted.empty());
    // A new hold after the empty one releases normally.
    micOpen = true;
    show({ "kept", "", {}, {} });
    micOpen = false;
    env.advance(Seconds(0.5));
    EXPECT_EQ(posted, std::vector<std::string> { "kept" });
}

} // namespace
} // namespace velmot

namespace velmot {
namespace {

// Outside an app bundle every banner goes to the scripting tool as argv, its texts escaped; a
// held one waits for the microphone like any other, and withdrawing drops it from the hold.
TEST(NotificationsTest, outsideABundleTheScriptingToolShowsBanners)
{
    platform::sim::SimEnvironment env;
    auto& tools = env.tools();
    Notifications notifications({ env.notifications(), env.tools(), env.bundle(), env.runLoop() });
    Banners banners(env.runLoop(), [&](const BannerHold::Banner& b) { notifications.postBanner(b); });
    bool micOpen = true;
    banners.micOpen = [&] { return micOpen; };
    // Without a path the ledger has no file to load or save.
    AlertLedger ledger(std::nullopt);
    Health health(ledger, [&] { return env.clock().wallNow(); }, bannerAlert(banners, notifications),
        bannerWithdraw(banners, notifications), env.clock().localZone());

    ::testing::internal::CaptureStderr();
    // All three are reported while the microphone is open. The one about the microphone goes out
    // at once and the other two are held.
    health.report("doctor.microphone", R"(Mic "off" \ now)");
    health.report("take.failed", "Takes fail");
    health.report("doctor.accessibility", "Accessibility is off");
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("notification held until the take's microphone closes: Velmot — Takes fail"),
        std::string::npos);
    ASSERT_EQ(tools.toolLog().size(), 1u) << "the microphone alert shows during the take";
    EXPECT_EQ(tools.toolLog()[0].exe, "/usr/bin/osascript");
    // Quotes and backslashes get a backslash because the text stands inside an AppleScript string.
    // The script is a single argument, so no shell quoting is added.
    EXPECT_EQ(tools.toolLog()[0].args,
        (std::vector<std::string> { "-e",
            R"(display notification "Mic \"off\" \\ now" with title "Velmot — Mic \"off\" \\ now")" }));

    // Cleared while still held, so this alert is not shown: two banners remain out of three
    // reports.
    health.clear("take.failed");
    micOpen = false;
    env.advance(platform::Seconds(0.5));
    auto shown = tools.scriptBanners();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].body, R"(Mic "off" \ now)");
    EXPECT_EQ(shown[1].title, "Velmot — Accessibility is off");
}

TEST(NotificationsTest, insideABundleWithoutPermissionBannersAreLogged)
{
    platform::sim::SimEnvironment env;
    // A path inside an .app makes the process count as bundled.
    env.bundle().setExecutable("/Applications/Velmot.app/Contents/MacOS/velmot");
    auto& tools = env.tools();
    Notifications notifications({ env.notifications(), env.tools(), env.bundle(), env.runLoop() });
    ::testing::internal::CaptureStderr();
    notifications.postBanner({ "Title", "Body", std::nullopt, std::nullopt });
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "notification not posted (notifications are off for Velmot): Title"),
        std::string::npos);
    // In a bundle the scripting tool is no fallback: without permission the banner ends up in the
    // log.
    EXPECT_TRUE(tools.toolLog().empty());
}

} // namespace
} // namespace velmot
