/*
 * Drives EscapeKey against simulated hot keys and checks how it arms and disarms. watch()
 * registers Esc and installs a handler, a press becomes a task of the main sequence, and stop() or
 * destruction takes both away. The tests look at the simulator's registrations and handlers as
 * well as at press counts, since a count alone would not show a registration left behind.
 */
#include "velmot/input/EscapeKey.hpp"

#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::GlobalHotKeys;
using platform::sim::SimHotKeys;

class EscapeKeyTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env_;
    SimHotKeys& hotKeys_ = env_.hotKeys();
};

TEST_F(EscapeKeyTest, armedEscReachesTheHandlerOnTheMainSequence)
{
    EscapeKey escape(hotKeys_);
    int presses = 0;
    bool onMain = false;
    ASSERT_TRUE(escape.watch([&] {
        ++presses;
        onMain = env_.runLoop().isMainThread();
    }));
    // The 0 stands for no modifier: Esc alone is claimed, and combinations with it are left to
    // others.
    EXPECT_EQ(hotKeys_.registered(),
        (std::vector<SimHotKeys::Registered> { { EscapeKey::kKeyCode, 0, EscapeKey::kHotKeyId, EscapeKey::kSignature } }));

    // Delivered as a task of the main sequence, not inside the press.
    env_.holdDelivery();
    hotKeys_.press(EscapeKey::kKeyCode);
    EXPECT_EQ(presses, 0);
    env_.runUntilIdle();
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(onMain);
    env_.holdDelivery(false);

    // Other keys, and Esc with a modifier, are not ours.
    hotKeys_.press(EscapeKey::kKeyCode, 0x100);
    hotKeys_.press(36);
    EXPECT_EQ(presses, 1);
    hotKeys_.press(EscapeKey::kKeyCode);
    EXPECT_EQ(presses, 2);
}

TEST_F(EscapeKeyTest, stopDisarmsAndWatchingAgainKeepsOneRegistration)
{
    EscapeKey escape(hotKeys_);
    int first = 0;
    int second = 0;
    ASSERT_TRUE(escape.watch([&] { ++first; }));
    // A second watch() without a stop() replaces the first handler. A second registration or
    // handler would let one press count twice.
    ASSERT_TRUE(escape.watch([&] { ++second; }));
    EXPECT_EQ(hotKeys_.registered().size(), 1u);
    EXPECT_EQ(hotKeys_.handlers(), 1u);
    hotKeys_.press(EscapeKey::kKeyCode);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    escape.stop();
    // stop() has to do nothing when Esc is already disarmed.
    escape.stop();
    EXPECT_FALSE(escape.armed());
    EXPECT_TRUE(hotKeys_.registered().empty());
    EXPECT_EQ(hotKeys_.handlers(), 0u);
    hotKeys_.press(EscapeKey::kKeyCode);
    EXPECT_EQ(second, 1);
}

TEST_F(EscapeKeyTest, aRefusedRegistrationLeavesNothingHalfArmed)
{
    struct Case {
        const char* name;
        std::function<void()> refuse;
    };
    const Case cases[] = {
        { "another app holds Esc", [&] { hotKeys_.holdElsewhere(EscapeKey::kKeyCode); } },
        { "the key is refused", [&] { hotKeys_.faults().failNext(SimHotKeys::Op::registerKey, -50); } },
        { "the handler is refused", [&] { hotKeys_.faults().failNext(SimHotKeys::Op::installHandler, -50); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before watch() runs. failNext makes a single call fail, so the second watch()
        // below can succeed.
        c.refuse();
        EscapeKey escape(hotKeys_);
        int presses = 0;
        EXPECT_FALSE(escape.watch([&] { ++presses; }));
        EXPECT_FALSE(escape.armed());
        EXPECT_TRUE(hotKeys_.registered().empty());
        EXPECT_EQ(hotKeys_.handlers(), 0u);
        hotKeys_.press(EscapeKey::kKeyCode);
        EXPECT_EQ(presses, 0);
        // Frees the key for the first case. The other two never held it and used up their failure
        // in the first watch().
        hotKeys_.holdElsewhere(EscapeKey::kKeyCode, 0, false);

        // Once Esc is free again it arms.
        EXPECT_TRUE(escape.watch([&] { ++presses; }));
        hotKeys_.press(EscapeKey::kKeyCode);
        EXPECT_EQ(presses, 1);
    }
}

TEST_F(EscapeKeyTest, aPressQueuedBeforeDisarmingOrGoingIsNotDelivered)
{
    int presses = 0;
    env_.holdDelivery();
    {
        EscapeKey escape(hotKeys_);
        ASSERT_TRUE(escape.watch([&] { ++presses; }));
        hotKeys_.press(EscapeKey::kKeyCode);
        // The first press belongs to a watch that ends here, and arming again must not hand it to
        // the new handler. The second press is queued under a live watch, but its EscapeKey is
        // gone before the queue runs, so the count stays 0.
        escape.stop();
        ASSERT_TRUE(escape.watch([&] { ++presses; }));
        hotKeys_.press(EscapeKey::kKeyCode);
    }
    env_.runUntilIdle();
    EXPECT_EQ(presses, 0);

    // The handler may disarm Esc while it runs.
    env_.holdDelivery(false);
    EscapeKey escape(hotKeys_);
    ASSERT_TRUE(escape.watch([&] {
        ++presses;
        // stop() runs inside the very handler it removes, so delivery has to survive losing it.
        // The second press then finds Esc disarmed and the count stays 1.
        escape.stop();
    }));
    hotKeys_.press(EscapeKey::kKeyCode);
    hotKeys_.press(EscapeKey::kKeyCode);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(escape.armed());
}

} // namespace
} // namespace velmot
