#include "velmot/core/Error.hpp"
#include "velmot/core/RunBlocking.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cmath>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;
using sim::SimEnvironment;

TEST(RunLoopTest, postedTasksRunInOrderAndDelaysOnVirtualTime)
{
    SimEnvironment env;
    auto& loop = env.runLoop();
    std::vector<std::string> order;
    loop.postDelayed(0.3s, ClockKind::uptime, [&] { order.push_back("0.3 s"); });
    loop.postDelayed(0.1s, ClockKind::uptime, [&] { order.push_back("0.1 s a"); });
    loop.postDelayed(0.1s, ClockKind::continuous, [&] { order.push_back("0.1 s b"); });
    loop.post([&] {
        order.push_back("first");
        loop.post([&] { order.push_back("posted by first"); });
    });
    loop.post([&] { order.push_back("second"); });

    env.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "first", "second", "posted by first" }));
    env.advance(0.099s);
    EXPECT_EQ(order.size(), 3u);
    env.advance(0.001s);
    EXPECT_EQ(order, (std::vector<std::string> { "first", "second", "posted by first", "0.1 s a", "0.1 s b" }));
    env.advance(1s);
    EXPECT_EQ(order.back(), "0.3 s");
    EXPECT_NEAR(env.clock().uptime().count(), 5001.1, 1e-9);
}

TEST(RunLoopTest, cancelledWorkNeverRuns)
{
    SimEnvironment env;
    int fired = 0;
    auto handle = env.runLoop().postDelayed(1s, ClockKind::uptime, [&] { ++fired; });
    env.advance(0.5s);
    handle.cancel();
    env.advance(1s);
    EXPECT_EQ(fired, 0);

    {
        auto timer = env.runLoop().repeating(1s, 0.1s, [&] { ++fired; });
        env.advance(3.5s);
        EXPECT_EQ(fired, 3);
    } // the timer goes with its owner
    env.advance(5s);
    EXPECT_EQ(fired, 3);
}

TEST(RunLoopTest, timersSeeTheTimeTheyAskedFor)
{
    SimEnvironment env;
    std::vector<double> seen;
    auto& clock = env.clock();
    for (double d : { 2.0, 0.5, 1.25 })
        env.runLoop().postDelayed(Seconds(d), ClockKind::uptime, [&] { seen.push_back(clock.uptime().count() - 5000); });
    env.advance(10s);
    EXPECT_EQ(seen, (std::vector<double> { 0.5, 1.25, 2.0 }));
}

TEST(RunLoopTest, machineSleepMovesContinuousButNotUptime)
{
    SimEnvironment env;
    std::vector<std::string> fired;
    env.runLoop().postDelayed(60s, ClockKind::uptime, [&] { fired.push_back("uptime"); });
    env.runLoop().postDelayed(60s, ClockKind::continuous, [&] { fired.push_back("continuous"); });
    auto wallBefore = env.clock().wallNow();
    env.runLoop().systemSleep(3600s);
    EXPECT_EQ(fired, std::vector<std::string> { "continuous" });
    EXPECT_EQ(env.clock().uptime(), Seconds(5000));
    EXPECT_EQ(env.clock().continuous(), Seconds(8600));
    EXPECT_EQ(env.clock().wallNow() - wallBefore, std::chrono::hours(1));
    env.advance(60s);
    EXPECT_EQ(fired, (std::vector<std::string> { "continuous", "uptime" }));
}

TEST(RunLoopTest, backgroundWorkRepliesOnTheMainSequence)
{
    SimEnvironment env;
    std::optional<int> reply;
    bool repliedOnMain = false;
    env.pool().postWithReply(
        [&] {
            env.clock().sleepFor(2s, ClockKind::continuous);
            return 42;
        },
        [&](int value) {
            reply = value;
            repliedOnMain = env.runLoop().isMainThread();
        });
    env.runUntilIdle();
    EXPECT_FALSE(reply);
    env.advance(1.999s);
    EXPECT_FALSE(reply);
    env.advance(0.001s);
    EXPECT_EQ(reply, 42);
    EXPECT_TRUE(repliedOnMain);
}

TEST(RunLoopTest, runUntilWithNothingPendingFailsInsteadOfHanging)
{
    SimEnvironment env;
    EXPECT_THROW(env.runLoop().runUntil([] { return false; }), Error);
}

TEST(RunLoopTest, signalsArriveAsMainTasks)
{
    SimEnvironment env;
    std::vector<int> got;
    auto term = env.runLoop().onSignal(SIGTERM, [&] { got.push_back(SIGTERM); });
    auto interrupt = env.runLoop().onSignal(SIGINT, [&] { got.push_back(SIGINT); });
    env.raise(SIGINT);
    env.raise(SIGTERM);
    env.raise(SIGINT); // a second one runs the handler again
    EXPECT_EQ(got, (std::vector<int> { SIGINT, SIGTERM, SIGINT }));
}

TEST(RunLoopTest, notificationsHopToTheMainSequenceInRegistrationOrder)
{
    SimEnvironment env;
    auto& center = env.platform().appCenter;
    std::vector<std::string> calls;
    int object = 0;
    auto a = center.observe("velmot.takeStageChanged", nullptr, [&](const Notification& n) { calls.push_back("a:" + n.info.at("stage")); });
    auto b = center.observe("velmot.takeStageChanged", &object, [&](const Notification&) { calls.push_back("b"); });
    std::thread([&] { center.post({ "velmot.takeStageChanged", &object, { { "stage", "recording" } } }); }).join();
    EXPECT_TRUE(calls.empty());
    env.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string> { "a:recording", "b" }));
    b.reset();
    center.post({ "velmot.takeStageChanged", nullptr, { { "stage", "idle" } } });
    EXPECT_EQ(calls.back(), "a:idle");
    EXPECT_EQ(calls.size(), 3u);
}

struct Refused : Error {
    using Error::Error;
    int code = 7;
};

TEST(RunBlockingTest, valuesErrorsAndVoid)
{
    SimEnvironment env;
    auto mainThread = std::this_thread::get_id();
    EXPECT_EQ(runBlocking([&] {
        env.clock().sleepFor(0.1s, ClockKind::continuous);
        return 42;
    }),
        42);
    EXPECT_NEAR(env.clock().uptime().count(), 5000.1, 1e-9);
    EXPECT_EQ(std::this_thread::get_id(), mainThread);

    try {
        runBlocking([]() -> std::string { throw Refused("no"); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const Refused& error) {
        EXPECT_STREQ(error.what(), "no");
        EXPECT_EQ(error.code, 7);
    }

    bool ran = false;
    runBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);

    EXPECT_EQ(runBlocking([] { return std::string("first"); }), "first");
    EXPECT_EQ(runBlocking([] { return std::string("second"); }), "second");
}

TEST(RunBlockingTest, mainSequenceKeepsRunningWhileItWaits)
{
    SimEnvironment env;
    std::vector<std::string> previews;
    auto& loop = env.runLoop();
    std::string text = runBlocking([&] {
        for (const char* preview : { "hel", "hello" }) {
            std::promise<void> shown;
            loop.post([&] {
                previews.push_back(preview);
                shown.set_value();
            });
            shown.get_future().wait();
        }
        return std::string("hello world");
    });
    EXPECT_EQ(text, "hello world");
    EXPECT_EQ(previews, (std::vector<std::string> { "hel", "hello" }));
}

} // namespace
} // namespace velmot::platform

namespace velmot::platform {
namespace {

TEST(ChangeSignalTest, slotsRunInOrderAndLeaveWithTheirSubscription)
{
    ChangeSignal changed;
    std::vector<int> calls;
    Subscription second;
    auto first = changed.connect([&] {
        calls.push_back(1);
        second.reset(); // a slot removed during an emit is not called afterwards
    });
    second = changed.connect([&] { calls.push_back(2); });
    changed.emit();
    EXPECT_EQ(calls, std::vector<int> { 1 });
    first.reset();
    changed.emit();
    EXPECT_EQ(calls, std::vector<int> { 1 });
}

} // namespace
} // namespace velmot::platform

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;
using sim::SimEnvironment;

// A task that pumps the main sequence (the blocking runner does) must not let later posts
// overtake the tasks queued before it.
TEST(RunLoopTest, nestedPumpingKeepsPostedOrder)
{
    SimEnvironment env;
    auto& loop = env.runLoop();
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("pumping");
        loop.post([&] { order.push_back("posted while pumping"); });
        loop.runUntil([&] { return order.back() == "posted while pumping"; });
        order.push_back("pump done");
    });
    loop.post([&] { order.push_back("queued before"); });
    env.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string> { "pumping", "queued before", "posted while pumping", "pump done" }));
}

// A repeating timer that fell behind (the main thread slept through three of its beats) fires
// once and keeps to its schedule, as the system's timers do.
TEST(RunLoopTest, aLateRepeatingTimerFiresOnceAndKeepsItsSchedule)
{
    SimEnvironment env;
    std::vector<double> fired;
    auto timer = env.runLoop().repeating(1s, 0s, [&] { fired.push_back(env.clock().uptime().count() - 5000); });
    env.clock().sleepFor(3.5s, ClockKind::uptime); // on the main thread: no main task runs
    env.runUntilIdle();
    EXPECT_EQ(fired, std::vector<double> { 3.5 });
    env.advance(1.5s);
    EXPECT_EQ(fired, (std::vector<double> { 3.5, 4, 5 }));
}

TEST(RunLoopTest, aSignalHandlerRemovedBeforeDeliveryDoesNotRun)
{
    SimEnvironment env;
    int ran = 0;
    auto handler = env.runLoop().onSignal(SIGTERM, [&] { ++ran; });
    env.runLoop().deliverSignal(SIGTERM);
    handler.reset(); // its owner went away before the main sequence got to it
    env.runUntilIdle();
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace velmot::platform
