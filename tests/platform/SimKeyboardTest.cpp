/*
 * Checks how simulated key events travel from a person's press or release, through the run loop,
 * to a listen-only tap, and when a tap hears nothing: detached, disabled, destroyed or refused.
 * The fixture's taps append to one shared list, which the tests compare with what should have
 * come. A last test, apart from the keyboard, checks that preferences written elsewhere show up
 * only after their own domain is synchronised.
 */
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

using sim::SimEnvironment;
using sim::TapDisabledBy;

constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kShift = 0x20000;
const uint64_t kFlagsOnly = eventMaskBit(EventType::flagsChanged);

// The part of a KeyEvent that the tests compare; the defaulted equality lets whole vectors be
// checked at once.
struct Heard {
    EventType type;
    uint16_t keyCode;
    uint64_t flags;
    bool operator==(const Heard&) const = default;
};

class SimKeyboardTest : public ::testing::Test {
protected:
    // Gives a tap already attached and enabled. The caller owns it and must keep it, since
    // destroying it ends delivery; the handler writes through this, so the tap must also go before
    // the fixture does.
    std::unique_ptr<EventTap> listen(uint64_t mask)
    {
        auto tap = env.keyboard().createListenOnly(mask, [this](const KeyEvent& event) {
            EXPECT_TRUE(env.runLoop().isMainThread());
            heard.push_back({ event.type, event.keyCode, event.flags });
        });
        tap->attach(env.runLoop());
        tap->setEnabled(true);
        return tap;
    }

    SimEnvironment env;
    std::vector<Heard> heard;
};

TEST_F(SimKeyboardTest, eventsReachEnabledAttachedTapsAsRunLoopTasks)
{
    auto tap = listen(kFlagsOnly);
    // While delivery is held the event waits for runUntilIdle; once the hold is lifted below,
    // heard is already filled when press or release returns.
    env.holdDelivery();
    env.keyboard().press(61, kOption);
    env.keyboard().keyDown(0); // not asked for
    EXPECT_TRUE(heard.empty()); // delivered by the run loop, not from inside the verb
    env.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<Heard> { { EventType::flagsChanged, 61, kOption } }));
    env.holdDelivery(false);

    // Both Option keys down: letting one go keeps the flag.
    env.keyboard().press(58, kOption);
    env.keyboard().release(61, kOption);
    EXPECT_EQ(heard.back(), (Heard { EventType::flagsChanged, 61, kOption }));
    env.keyboard().release(58, kOption);
    EXPECT_EQ(heard.back(), (Heard { EventType::flagsChanged, 58, 0 }));
    EXPECT_EQ(env.keyboard().modifierFlags(FlagsState::combinedSession), 0u);

    // Detached, a tap hears nothing; attached again it does.
    heard.clear();
    tap->detach();
    env.keyboard().press(56, kShift);
    EXPECT_TRUE(heard.empty());
    tap->attach(env.runLoop());
    env.keyboard().release(56, kShift);
    // One, not two: the press made while detached is not replayed on attaching.
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SimKeyboardTest, aDisabledTapGetsOnlyTheNoticeAndLosesWhatCameMeanwhile)
{
    auto tap = listen(kFlagsOnly);
    env.keyboard().disableTap(TapDisabledBy::timeout);
    env.keyboard().press(61, kOption);
    // The notice arrives although the mask asked only for flagsChanged, with key code and flags 0;
    // the press that followed is missing.
    EXPECT_EQ(heard, (std::vector<Heard> { { EventType::tapDisabledByTimeout, 0, 0 } }));
    EXPECT_FALSE(env.keyboard().taps().at(0).enabled);
    // Modifier state is kept apart from the taps, so a press no tap heard still counts.
    EXPECT_EQ(env.keyboard().modifierFlags(FlagsState::combinedSession), kOption);

    tap->setEnabled(true);
    env.keyboard().release(61, kOption);
    EXPECT_EQ(heard.back(), (Heard { EventType::flagsChanged, 61, 0 }));
}

TEST_F(SimKeyboardTest, aTapThatGoesAwayHearsNothingMoreAndIsNotCounted)
{
    auto tap = listen(kFlagsOnly);
    EXPECT_EQ(env.keyboard().tapsOwnedBy(env.process().pid()), 1);
    EXPECT_EQ(env.keyboard().tapsOwnedBy(env.process().pid() + 1), 0);
    env.holdDelivery();
    env.keyboard().press(61, kOption);
    // The event is already queued for this tap, so the run loop must drop it rather than call a
    // handler that is gone.
    tap.reset();
    env.runUntilIdle();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(env.keyboard().tapsOwnedBy(env.process().pid()), 0);
    EXPECT_TRUE(env.keyboard().taps().empty());
}

TEST_F(SimKeyboardTest, noTapWithoutAccessibilityOrInputMonitoring)
{
    env.permissions().setAccessibility(false);
    EXPECT_EQ(env.keyboard().createListenOnly(kFlagsOnly, [](const KeyEvent&) {}), nullptr);
    env.permissions().setAccessibility(true);
    // Accessibility is granted again by now, so this refusal comes from input monitoring alone.
    env.permissions().setInputMonitoring(HidAccess::denied);
    EXPECT_EQ(env.keyboard().createListenOnly(kFlagsOnly, [](const KeyEvent&) {}), nullptr);
    env.permissions().setInputMonitoring(HidAccess::granted);
    EXPECT_NE(env.keyboard().createListenOnly(kFlagsOnly, [](const KeyEvent&) {}), nullptr);
    EXPECT_EQ(env.permissions().accessibilityPrompts(), 0); // the system's own check prompts nobody
}

TEST(SimPreferencesTest, aValueWrittenElsewhereIsSeenAfterSynchronising)
{
    sim::SimPreferences preferences;
    preferences.value("com.example", "a", int64_t { 3 });
    EXPECT_TRUE(preferences.copyValue("com.example", "a").isAbsent());
    preferences.synchronize("com.other");
    EXPECT_TRUE(preferences.copyValue("com.example", "a").isAbsent());
    preferences.synchronize("com.example");
    EXPECT_EQ(preferences.copyValue("com.example", "a"), PropertyValue(int64_t { 3 }));
    // An empty value removes the key, and the removal too is seen only after synchronising.
    preferences.value("com.example", "a", PropertyValue {});
    preferences.synchronize("com.example");
    EXPECT_TRUE(preferences.copyValue("com.example", "a").isAbsent());
    // Counts the four copyValue calls above, including those that found nothing.
    EXPECT_EQ(preferences.reads("com.example", "a"), 4);
}

} // namespace
} // namespace velmot::platform
