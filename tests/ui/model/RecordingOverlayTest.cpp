// The overlay controller on virtual time: showing, hiding and flashing, the queue of waiting
// notices, the level gate fed from another thread, announcements, placement and the snapshot.

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace velmot::ui {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimEnvironment;
using State = OverlayState;

// A panel with content that writes down the snapshots asked of it.
struct RecordingPanel final : OverlayPanel {
    bool isVisible() const override { return visible; }
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    // The size is fixed, so placing the panel moves nothing but its origin.
    Rect frame() const override { return { origin, RecordingOverlay::kPanelSize }; }
    void setOrigin(Point to) override { origin = to; }
    // Lets debugSnapshot() get past its check for content and on to writePng().
    bool hasContent() const override { return true; }
    bool writePng(const std::filesystem::path& path) override
    {
        // Notes the path and reports success without creating a file.
        written.push_back(path);
        return true;
    }
    std::optional<Rect> keptClear() const override { return clear; }
    bool visible = false;
    Point origin;
    std::vector<std::filesystem::path> written;
    // Set by a test between two shows, to play a window that keeps a strip clear under its field;
    // nullopt means there is none.
    std::optional<Rect> clear;
};

// Drives one overlay on the simulated platform. Nothing happens by itself: delayed work such as
// fades, time-outs and announcements runs when a test calls advance() or runUntilIdle(), so a test
// can look at the state just before and just after a deadline.
class RecordingOverlayTest : public ::testing::Test {
protected:
    // Announcements are made with VoiceOver on; with it off, spoken() would stay empty.
    RecordingOverlayTest() { env.workspace().setVoiceOver(true); }

    // True when the panel is in front and the pill is faded in. After hide() this turns false at
    // once, while visible() stays true until the fade is over and the panel is ordered out.
    bool up() { return overlay.panel() && overlay.panel()->isVisible() && overlay.model().shown.get(); }
    bool visible() { return overlay.panel() && overlay.panel()->isVisible(); }
    std::vector<std::string> spoken()
    {
        std::vector<std::string> texts;
        for (const auto& a : env.workspace().announcements())
            texts.push_back(a.text);
        return texts;
    }
    // Wraps a ready-made state in the callback that showWhenFree() takes. The overlay runs the
    // callback when the state's turn comes, and calls counts those runs, so the counter must
    // outlive the wait. A nullopt state plays a notice that no longer has anything to say.
    void queue(std::optional<State> state, int* calls = nullptr)
    {
        overlay.showWhenFree([state, calls] {
            if (calls)
                ++*calls;
            return state;
        });
    }

    // Declared before the overlay, which is built on env.platform() and so must be destroyed
    // first.
    SimEnvironment env;
    RecordingOverlay overlay { env.platform() };
};

TEST_F(RecordingOverlayTest, showMakesThePanelAndFadesThePillInFromBelow)
{
    // The panel is made by the first show, not by the constructor.
    EXPECT_EQ(overlay.panel(), nullptr);
    overlay.model().setPreview("stale");
    overlay.show(State::recording("Fn"));
    ASSERT_NE(overlay.panel(), nullptr);
    EXPECT_TRUE(visible());
    // Right after show() the pill is still at its starting point, hidden and with a rise of 4. The
    // main sequence has to run before it fades in, which is what gives the spring something to
    // animate from.
    EXPECT_FALSE(overlay.model().shown.get());
    EXPECT_EQ(overlay.model().rise.get(), 4);
    EXPECT_EQ(overlay.model().preview.get(), "");
    EXPECT_EQ(overlay.model().state.get(), State::recording("Fn"));

    env.runUntilIdle();
    EXPECT_TRUE(overlay.model().shown.get());
    EXPECT_EQ(overlay.model().rise.get(), 0);
    EXPECT_EQ(overlay.model().lastTransaction().animation, RecordingOverlay::spring);

    // Held to hands-free keeps what the take showed; back from transcribing starts afresh.
    overlay.model().setPreview("hello");
    // Gives the meter a level, so that the checks below can tell a level that was kept from one
    // that was reset.
    overlay.model().pushLevel(1);
    overlay.show(State::handsFree("Fn", std::nullopt));
    EXPECT_EQ(overlay.model().preview.get(), "hello");
    EXPECT_GT(overlay.model().level, 0);
    overlay.show(State::transcribing());
    EXPECT_EQ(overlay.model().level, 0); // the bars sink under the spinner
    EXPECT_EQ(overlay.model().preview.get(), "hello");
    overlay.show(State::recording("Fn"));
    EXPECT_EQ(overlay.model().preview.get(), "");
}

TEST_F(RecordingOverlayTest, hideFadesThenOrdersOutAndFlashHidesAfterItsTime)
{
    overlay.show(State::recording("Fn"));
    env.runUntilIdle();
    overlay.hide();
    EXPECT_FALSE(overlay.model().shown.get());
    EXPECT_TRUE(visible());
    // 130 ms and then 20 ms more bracket the order-out: it comes between 130 and 150 ms after
    // hide().
    env.advance(130ms);
    EXPECT_TRUE(visible());
    env.advance(20ms);
    EXPECT_FALSE(visible());

    overlay.flash(State::ready("Copied · ⌘V"), 4s);
    // Brackets the flash in the same way: still up at 3.99 s, fading at 4.01 s, and off the screen
    // by 4.15 s.
    env.advance(3990ms);
    EXPECT_TRUE(up());
    env.advance(20ms);
    EXPECT_FALSE(up());
    env.advance(140ms);
    EXPECT_FALSE(visible());

    // A show after a flash keeps the pill up; a hide during a flash ends it early.
    overlay.flash(State::failed("No speech"), 3s);
    overlay.show(State::recording("Fn"));
    // Well past the 3 s of the flash, whose time-out must not take down the recording pill that
    // replaced it.
    env.advance(5s);
    EXPECT_TRUE(up());
    overlay.flash(State::notice("Added"), 2.5s);
    overlay.hide();
    // Far short of the 2.5 s asked for, so it is the hide that removes the pill and not the
    // flash's own time-out.
    env.advance(150ms);
    EXPECT_FALSE(visible());
}

TEST_F(RecordingOverlayTest, noticesWaitWhileTheMicrophoneIsOpenAndFollowHides)
{
    bool mic = true;
    // Asked again at each attempt to empty the queue, so changing mic below is enough to change
    // the answer.
    overlay.micOpen = [&] { return mic; };
    int calls = 0;
    queue(State::ready("Copied · ⌘V"), &calls); // the pill is off, the microphone still counts
    // The callback has not run yet: a waiting notice is worked out when it can be shown, not when
    // it is queued.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(overlay.waitingCount(), 1u);

    overlay.hide(); // never shown: the queue runs at once, but not while the microphone is open
    EXPECT_EQ(calls, 0);
    // Closing the microphone does not start the queue by itself; the hide() that follows does.
    mic = false;
    overlay.hide();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(visible());
    EXPECT_EQ(overlay.model().state.get(), State::ready("Copied · ⌘V"));
    // Announcements are held back for 300 ms, so this steps just past that. The spoken text
    // differs from the shown one: the dot becomes a full stop and the key sign becomes words.
    env.advance(310ms);
    EXPECT_EQ(spoken(), std::vector<std::string> { "Copied. Command V" });
    // 310 + 3700 ms is 4.01 s since the notice appeared, and by then it has gone without another
    // hide().
    env.advance(3700ms);
    EXPECT_FALSE(up());
}

TEST_F(RecordingOverlayTest, busyPillQueuesAndTwoNoticesFollowOneAnother)
{
    overlay.show(State::transcribing());
    env.runUntilIdle();
    overlay.showNotice("First");
    overlay.showNotice("Second");
    EXPECT_EQ(overlay.waitingCount(), 2u);
    overlay.hide();
    // The first notice waits until the transcribing pill has been ordered out, not merely told to
    // hide, so 150 ms covers the whole fade.
    env.advance(150ms);
    EXPECT_EQ(overlay.model().state.get(), State::notice("First"));
    EXPECT_EQ(overlay.waitingCount(), 1u);
    env.advance(2490ms);
    EXPECT_EQ(overlay.model().state.get(), State::notice("First"));
    env.advance(20ms); // the first one's hide
    // The model keeps the old state while its pill fades; switching at the hide would change the
    // text in the middle of the fade.
    EXPECT_EQ(overlay.model().state.get(), State::notice("First"));
    env.advance(140ms); // and its order-out
    EXPECT_EQ(overlay.model().state.get(), State::notice("Second"));
    EXPECT_EQ(overlay.waitingCount(), 0u);
}

// One hide() has to walk on past entries that show nothing. Stopping at the first of them would
// leave the notice behind it waiting for a hide that may never come.
TEST_F(RecordingOverlayTest, spokenAndDroppedStatesInTheQueueDoNotStrandWhatFollows)
{
    bool mic = true;
    overlay.micOpen = [&] { return mic; };
    int nil = 0;
    queue(std::nullopt, &nil);
    queue(State::recording("Fn"));
    queue(State::transcribing());
    queue(State::notice("Added to vocabulary"));
    queue(State::tip("Later"));
    mic = false;
    overlay.hide();
    // Even the callback that returns nothing is run once and then taken off the queue.
    EXPECT_EQ(nil, 1);
    EXPECT_EQ(overlay.model().state.get(), State::notice("Added to vocabulary"));
    // The notice holds the pill now, so the tip is the one still waiting.
    EXPECT_EQ(overlay.waitingCount(), 1u);
    env.advance(310ms);
    // The queued transcribing state was spoken without being shown, and close enough to the notice
    // for both to share one announcement.
    EXPECT_EQ(spoken(), std::vector<std::string> { "Transcribing. Added to vocabulary." });
}

// Here the overlay is free from the start, so the states are handled as they are queued. Listening
// and hidden ones leave no trace, and transcribing is spoken.
TEST_F(RecordingOverlayTest, whenFreeListeningStatesAreDroppedAndBusyOnesOnlySpoken)
{
    queue(State::recording("Fn"));
    queue(State::handsFree("Fn", "over"));
    queue(State::transcribing());
    queue(State::hidden());
    // None of the four states even caused a panel to be made.
    EXPECT_EQ(overlay.panel(), nullptr);
    env.advance(1s);
    EXPECT_EQ(spoken(), std::vector<std::string> { "Transcribing" });

    env.workspace().setVoiceOver(false);
    queue(State::notice("Quiet"));
    env.advance(1s);
    // Still the one announcement from before: with VoiceOver off the notice adds none.
    EXPECT_EQ(spoken().size(), 1u);
}

// The 300 ms window starts with the first text and is not restarted by the next. At 200 + 98 = 298
// ms nothing has been said, and at 303 ms both texts come out joined; a restarted window would
// have lasted until 500 ms.
TEST_F(RecordingOverlayTest, announcementsWithinATenthsWindowAreOne)
{
    overlay.announce("Transcribing");
    env.advance(200ms);
    overlay.announce("Waiting for the speech model…");
    env.advance(98ms);
    EXPECT_TRUE(spoken().empty());
    env.advance(5ms);
    ASSERT_EQ(spoken(), std::vector<std::string> { "Transcribing. Waiting for the speech model…" });
    // The joined texts make a single entry, which carries the priority.
    EXPECT_EQ(env.workspace().announcements()[0].priority, 90);
    overlay.announce("Done");
    // A text after the window opens a new one, and this reaches its end exactly.
    env.advance(300ms);
    EXPECT_EQ(spoken().back(), "Done");
}

TEST(LevelGateTest, passesTheLoudestAtMostEverySixteenthOfASecond)
{
    RecordingOverlay::LevelGate gate;
    // A gate starts closed and drops what it is offered.
    EXPECT_EQ(gate.offer(0.5f, 10), std::nullopt);
    gate.open();
    // The first level after opening passes at once, with no earlier one to keep a distance from.
    EXPECT_EQ(gate.offer(0.2f, 10), 0.2f);
    // 0.03 s after the last pass is too soon, but 0.4 is remembered as the loudest so far.
    EXPECT_EQ(gate.offer(0.4f, 10.03), std::nullopt);
    // A NaN neither passes nor disturbs the remembered 0.4, as the next line shows.
    EXPECT_EQ(gate.offer(std::numeric_limits<float>::quiet_NaN(), 10.05), std::nullopt);
    // 10.0625 is exactly 1/16 s after 10, so the limit itself counts as long enough. What comes
    // out is the remembered 0.4, not the quieter 0.1 just offered.
    EXPECT_EQ(gate.offer(0.1f, 10.0625), 0.4f);
    // The memory starts afresh after each pass; otherwise 0.4 would come out again here.
    EXPECT_EQ(gate.offer(0.3f, 10.2), 0.3f);
    gate.close();
    // Enough time has gone by, so it is the closed gate that drops this one.
    EXPECT_EQ(gate.offer(0.9f, 20), std::nullopt);
}

TEST_F(RecordingOverlayTest, levelsFromTheAudioThreadReachTheMeterSixteenTimesASecond)
{
    int changes = 0;
    auto subscription = overlay.model().meter.onChange([&] { ++changes; });
    // Nothing has been shown yet, and it is show() with a recording state that lets levels
    // through.
    overlay.pushLevel(1); // closed: nothing
    env.runUntilIdle();
    EXPECT_EQ(changes, 0);

    overlay.show(State::recording("Fn"));
    env.runUntilIdle();
    float peak = 0;
    // 64 steps of 1/64 s make one second of sound, with three levels per step.
    for (int step = 0; step < 64; ++step) {
        // Joined before the clock moves on, so levels do arrive from another thread while the
        // steps stay in a fixed order, and peak is never written and read at the same time.
        std::thread audio([&] {
            for (int i = 0; i < 3; ++i) {
                // Rises from 0.01 to 0.201 without repeating, so two levels in a row can't be
                // equal and pass for no change.
                float level = 0.01f + 0.001f * static_cast<float>(step * 3 + i);
                peak = level;
                overlay.pushLevel(level);
            }
        });
        audio.join();
        env.advance(std::chrono::duration<double>(1.0 / 64));
    }
    // The gate lets one level through per 1/16 s, which is one in four steps: 64 / 4 = 16.
    EXPECT_EQ(changes, 16);
    overlay.hide();
    env.runUntilIdle();
    // Taken after the hide has settled, so that a change made by the hide itself is not counted
    // against the late level.
    int before = changes;
    overlay.pushLevel(peak);
    env.runUntilIdle();
    EXPECT_EQ(changes, before);
}

TEST_F(RecordingOverlayTest, liveTextArrivesOnTheMainSequence)
{
    overlay.pushLiveText("the quick  brown fox");
    // The text is handed over to the main sequence, so the model is untouched until that runs.
    EXPECT_EQ(overlay.model().preview.get(), "");
    env.runUntilIdle();
    // The double space has become a single one on the way.
    EXPECT_EQ(overlay.model().preview.get(), "the quick brown fox");
}

TEST(RecordingOverlaySnapshotTest, statusLineAndImageOnlyWithAPanel)
{
    SimEnvironment env;
    RecordingPanel* made = nullptr;
    RecordingOverlay overlay(env.platform(), [&](OverlayModel&) {
        auto panel = std::make_unique<RecordingPanel>();
        // The overlay owns the panel; this plain pointer lets the test look at it and is good for
        // as long as the overlay lives.
        made = panel.get();
        return panel;
    });
    std::ostringstream err;
    // There has been no show, so there is no panel to describe or draw.
    overlay.debugSnapshot("/tmp/x.png", err);
    EXPECT_EQ(err.str(), "overlay snapshot: no window/content\n");

    overlay.show(State::recording("Fn"));
    overlay.model().setPreview("héllo");
    // Empties the stream, so the next comparison sees one message alone.
    err.str("");
    overlay.debugSnapshot("/tmp/x.png", err);
    auto frame = made->frame();
    // The preview is counted in characters, not bytes: the accented letter takes two bytes in
    // UTF-8, yet the count is 5.
    EXPECT_EQ(err.str(),
        fmt::format("overlay: visible=true frame=({}, {}, 600, 132) state=recording(key: \"Fn\") preview=5 chars\n",
            frame.minX(), frame.minY()));
    EXPECT_EQ(made->written, std::vector<std::filesystem::path> { "/tmp/x.png" });

    // The window-less stand-in has no content to draw.
    RecordingOverlay headless(env.platform());
    // Shown first, so that it is the missing content and not a missing panel that brings the
    // message.
    headless.show(State::recording("Fn"));
    err.str("");
    headless.debugSnapshot("/tmp/x.png", err);
    EXPECT_EQ(err.str(), "overlay snapshot: no window/content\n");
}

// Rects are origin and size, with y growing upwards. The panel is 600 by 132. For the middle case
// x is 700 - 42 = 658, the lead is 700 - 658 - 16 = 26, and y is 500 + 20 - 132 = 388. For the
// caret at 90 the same sum gives -22, below the screen, so the panel goes above: 90 + 18 - 20 =
// 88.
TEST(OverlayPlacementTest, everyBranch)
{
    const Rect main { { 0, 0 }, { 1440, 875 } };
    const Rect left { { -1920, 0 }, { 1920, 1055 } };
    const Rect narrow { { 0, 0 }, { 500, 875 } };
    const Rect wide { { 0, 0 }, { 5120, 1415 } };
    const Rect shortScreen { { 0, 0 }, { 1440, 150 } };
    auto caret = [](double x, double y) { return Rect { { x, y }, { 2, 18 } }; };
    using P = RecordingOverlay::Placement;
    struct Case {
        std::string name;
        FocusTarget::Anchors anchors;
        std::vector<Rect> screens;
        P placement;
    };
    // At a screen edge the origin is clamped and the lead takes up the difference: at x 5110 the
    // origin stops at 5120 - 600 = 4520, so the lead is 5110 - 4520 - 16 = 574. A screen narrower
    // than the panel centres it: (500 - 600) / 2 = -50.
    const Case cases[] = {
        { "middle", { caret(700, 500), {} }, { main }, { { 658, 388 }, true, 26.0 } },
        { "near the bottom flips above", { caret(700, 90), {} }, { main }, { { 658, 88 }, false, 26.0 } },
        { "near the top stays below", { caret(700, 860), {} }, { main }, { { 658, 748 }, true, 26.0 } },
        { "left edge", { caret(10, 500), {} }, { main }, { { 0, 388 }, true, -6.0 } },
        { "right edge", { caret(5110, 500), {} }, { wide }, { { 4520, 388 }, true, 574.0 } },
        { "screen left of the main one", { caret(-5, 500), {} }, { main, left }, { { -600, 388 }, true, 579.0 } },
        { "just inside the main one", { caret(1, 500), {} }, { main, left }, { { 0, 388 }, true, -15.0 } },
        { "narrow screen", { caret(100, 500), {} }, { narrow }, { { -50, 388 }, true, 134.0 } },
        { "no caret, window on the second screen", { {}, Rect { { -1500, 200 }, { 800, 600 } } }, { main, left },
            { { -1260, 6 }, false, std::nullopt } },
        { "nothing known", {}, { main, left }, { { 420, 56 }, false, std::nullopt } },
        { "caret on no screen", { caret(9000, 500), {} }, { main }, { { 420, 56 }, false, std::nullopt } },
        { "neither above nor below fits", { caret(700, 60), {} }, { shortScreen }, { { 420, 56 }, false, std::nullopt } },
    };
    // Its lower edge is at 50 and not 0, so y tells which frame was used: 56 is 6 points above
    // this one, while 6 comes from a screen in the list.
    const Rect fallback { { 120, 50 }, { 1200, 800 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingOverlay::placement(c.anchors, c.screens, fallback), c.placement);
    }

    // Centre on no screen: the largest overlap wins, the earlier on a tie.
    const Rect a { { 0, 0 }, { 100, 100 } };
    const Rect b { { 100, 0 }, { 100, 100 } };
    // Touches neither screen, and no nearest one is picked in its place.
    EXPECT_EQ(RecordingOverlay::screen({ { 90, 150 }, { 30, 10 } }, { a, b }), std::nullopt);
    // The centre (90, 110) lies above both screens. The overlap with a is 40 by 10 and with b 20
    // by 10, so a wins; on the next line it is 10 by 10 against 20 by 10, so b does.
    EXPECT_EQ(RecordingOverlay::screen({ { 60, 90 }, { 60, 40 } }, { a, b }), a);
    EXPECT_EQ(RecordingOverlay::screen({ { 90, 90 }, { 30, 40 } }, { a, b }), b);
}

TEST_F(RecordingOverlayTest, showPlacesThePanelByTheCaret)
{
    SimElement text;
    text.text = u"Hi";
    text.caret = 2;
    env.apps().focusElement(SimEnvironment::kScribePid, text);
    overlay.show(State::recording("Fn"));
    // The caret at (116, 784), 16 high, on the 1440 × 875 visible frame.
    EXPECT_EQ(overlay.panel()->frame().origin, (Point { 74, 672 }));
    EXPECT_TRUE(overlay.model().hangsFromTop.get());
    // The lead ties the pill to the caret inside the panel: 74 + 16 + 26 = 116.
    EXPECT_EQ(overlay.model().lead.get(), 26.0);

    env.apps().focusElement(SimEnvironment::kScribePid, std::nullopt);
    // The window goes as well, so placement has neither a caret nor a window to go by and uses the
    // bottom centre of the visible frame: (1440 - 600) / 2 = 420.
    env.apps().focusWindow(SimEnvironment::kScribePid, std::nullopt);
    // Changed between two shows, and picked up by the second.
    env.workspace().setIncreaseContrast(true);
    overlay.show(State::transcribing());
    EXPECT_EQ(overlay.panel()->frame().origin, (Point { 420, 6 }));
    EXPECT_FALSE(overlay.model().hangsFromTop.get());
    EXPECT_EQ(overlay.model().lead.get(), std::nullopt);
    EXPECT_TRUE(overlay.model().increaseContrast.get());
}

// What the window with the keyboard keeps clear under its field stretches the caret's line down
// over it when the hanging pill would cover it, and only then.
TEST(OverlayPlacementTest, theLineStretchesOverWhatTheWindowKeepsClearUnderIt)
{
    const Rect caret { { 700, 500 }, { 2, 18 } };
    struct Case {
        std::string name;
        Rect clear;
        Rect line;
    };
    // The line keeps its top at 518 and its lower edge moves down to that of the clear strip: 518
    // - 434 = 84. The strip's top may be up to 85 points under the caret (500 - 415), while 86 is
    // too far. The panel would span x from 658 to 1258, and a strip that merely touches either
    // side does not count.
    const Case cases[] = {
        { "a line 50 points under the caret", { { 500, 434 }, { 400, 16 } }, { { 700, 434 }, { 2, 84 } } },
        { "touching the caret's line", { { 500, 480 }, { 400, 20 } }, { { 700, 480 }, { 2, 38 } } },
        { "just within the capsule's reach", { { 500, 400 }, { 400, 15 } }, { { 700, 400 }, { 2, 118 } } },
        { "beyond the capsule's reach", { { 500, 398 }, { 400, 16 } }, caret },
        { "over the caret's line", { { 500, 510 }, { 400, 16 } }, caret },
        { "right of the panel", { { 1258, 434 }, { 400, 16 } }, caret },
        { "left of the panel", { { 200, 434 }, { 458, 16 } }, caret },
        { "no height", { { 500, 434 }, { 400, 0 } }, caret },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingOverlay::lineClearOf(caret, c.clear), c.line);
    }
}

TEST_F(RecordingOverlayTest, showHangsThePillUnderWhatTheWindowKeepsClear)
{
    SimElement text;
    text.text = u"Hi";
    text.caret = 2;
    env.apps().focusElement(SimEnvironment::kScribePid, text);
    RecordingPanel* panel = nullptr;
    RecordingOverlay kept(env.platform(), [&panel](OverlayModel&) {
        auto made = std::make_unique<RecordingPanel>();
        panel = made.get();
        return made;
    });
    // The caret at (116, 784), 16 high: a line 40 points under it, then one far under it.
    kept.show(State::recording("Fn"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frame().origin, (Point { 74, 672 }));
    // The strip's top is at 728 + 16 = 744, 40 points under the caret and within reach. The pill
    // then hangs from 728 instead of 784, so y is 728 + 20 - 132 = 616.
    panel->clear = Rect { { 60, 728 }, { 400, 16 } };
    kept.show(State::transcribing());
    EXPECT_EQ(panel->frame().origin, (Point { 74, 616 })) << "hangs 6 points under the line kept clear";
    EXPECT_TRUE(kept.model().hangsFromTop.get());
    // Stretching the line changes its height and not its x, so the lead stays as it was.
    EXPECT_EQ(kept.model().lead.get(), 26.0);
    // Now the top is at 516, 268 points under the caret, so the strip is ignored and the panel
    // returns to its first place.
    panel->clear = Rect { { 60, 500 }, { 400, 16 } };
    kept.show(State::recording("Fn"));
    EXPECT_EQ(panel->frame().origin, (Point { 74, 672 }));
}

} // namespace
} // namespace velmot::ui
