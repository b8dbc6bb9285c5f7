#include "velmot/platform/RunBlocking.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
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

TEST(RunLoopTest, aDelayThatIsNotANumberRunsAtOnce)
{
    SimEnvironment env;
    int ran = 0;
    env.runLoop().postDelayed(Seconds(std::nan("")), ClockKind::uptime, [&] { ++ran; });
    env.advance(1s);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(env.clock().sleepFor(Seconds(std::nan("")), ClockKind::uptime));
}

// Without a run loop, a sleep on the main thread still moves virtual time, so code that polls
// until a time has passed ends.
TEST(RunLoopTest, aMainThreadSleepWithoutALoopMovesTime)
{
    IdleTracker tracker;
    sim::ManualClock clock(tracker);
    clock.sleepFor(1.2s, ClockKind::uptime);
    EXPECT_EQ(clock.uptime(), Seconds(5001.2));
    EXPECT_EQ(clock.continuous(), Seconds(5001.2));
}

// A sleep on a thread the tracker does not count (a thread of the test's own, say) must not
// make counted work look parked: time would then move while that work still runs.
TEST(RunLoopTest, aSleepOnAnUncountedThreadDoesNotHideBusyWork)
{
    SimEnvironment env;
    std::thread sleeper([&] { env.clock().sleepFor(10s, ClockKind::uptime); });
    while (!env.clock().nextSleeperDue())
        std::this_thread::yield();

    std::optional<double> seen;
    env.pool().post([&] {
        std::this_thread::sleep_for(20ms); // real work that takes a moment
        seen = env.clock().uptime().count() - 5000;
    });
    env.advance(20s);
    sleeper.join();
    EXPECT_EQ(seen, 0.0);
}

// Background work that schedules a main task due now and waits for it is not a stall.
TEST(RunLoopTest, aMainTaskDueNowIsRunWhileBackgroundWorkWaitsForIt)
{
    SimEnvironment env;
    std::optional<int> reply;
    env.pool().post([&] {
        std::promise<int> ran;
        env.runLoop().postDelayed(0s, ClockKind::uptime, [&] { ran.set_value(7); });
        reply = ran.get_future().get();
    });
    env.runUntilIdle();
    EXPECT_EQ(reply, 7);
}

// Work still sleeping on virtual time when the environment ends is woken as stopped, so the
// pool can finish instead of waiting for a time that never comes.
TEST(RunLoopTest, anEnvironmentEndsWhileWorkSleepsOnVirtualTime)
{
    std::atomic<int> stopped = 0;
    {
        SimEnvironment env;
        for (int i = 0; i < 3; ++i)
            env.pool().post([&] {
                if (!env.clock().sleepFor(60s, ClockKind::continuous))
                    ++stopped;
            });
        env.runUntilIdle();
    }
    EXPECT_EQ(stopped, 3);
}

// A sleep on virtual time stopped through its token leaves the count of busy work balanced.
TEST(RunLoopTest, aStoppedSleepKeepsTheCountBalanced)
{
    SimEnvironment env;
    std::stop_source stop;
    std::optional<bool> finished;
    env.pool().post([&] { finished = env.clock().sleepFor(60s, ClockKind::uptime, stop.get_token()); });
    env.runUntilIdle();
    stop.request_stop();
    env.runUntilIdle();
    EXPECT_EQ(finished, false);
    EXPECT_EQ(env.tracker().busyCount(), 0);
    env.advance(120s);
    EXPECT_EQ(env.tracker().busyCount(), 0);
}

// Background work waiting for a word or a stop: whoever ends the wait counts the thread busy again
// before going on, so while the woken thread is held on its way back to work, the loop still sees
// it, and the count ends balanced.
TEST(RunLoopTest, aWaitIsCountedBusyByWhoeverEndsIt)
{
    enum class End { word, stop, stopAskedBefore };
    struct Case {
        std::string_view name;
        End end;
        bool ready;
    };
    const Case cases[] = {
        { "the word", End::word, true },
        { "a stop", End::stop, false },
        { "a stop asked before the wait", End::stopAskedBefore, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimEnvironment env;
        std::mutex mutex;
        std::condition_variable changed;
        bool word = false;
        CountedWait waiting;
        std::stop_source stop;
        if (c.end == End::stopAskedBefore)
            stop.request_stop();
        std::promise<bool> woke;
        std::promise<void> goOn;
        auto held = goOn.get_future().share();
        env.pool().post([&, held] {
            std::unique_lock lock(mutex);
            woke.set_value(waiting.wait(lock, changed, &env.tracker(), stop.get_token(), [&] { return word; }));
            lock.unlock();
            held.wait();
        });
        if (c.end != End::stopAskedBefore) {
            env.runUntilIdle();
            EXPECT_EQ(env.tracker().busyCount(), 0);
        }
        if (c.end == End::word) {
            std::lock_guard lock(mutex);
            word = true;
            waiting.wake();
            changed.notify_all();
        } else if (c.end == End::stop) {
            stop.request_stop();
        }
        EXPECT_EQ(env.tracker().busyCount(), 1);
        EXPECT_EQ(woke.get_future().get(), c.ready);
        EXPECT_EQ(env.tracker().busyCount(), 1);
        goOn.set_value();
        env.runUntilIdle();
        EXPECT_EQ(env.tracker().busyCount(), 0);
    }
}

// Many workers sleeping on both clocks and replying: every reply lands at its own deadline, in
// deadline order, and the count of busy work ends at zero.
TEST(RunLoopTest, manySleepersWakeAtTheirOwnDeadlines)
{
    SimEnvironment env;
    struct Landing {
        int deadline;
        double at;
    };
    std::vector<Landing> landed;
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= 12; ++i) {
            ClockKind kind = i % 2 ? ClockKind::uptime : ClockKind::continuous;
            env.pool().postWithReply(
                [&env, i, kind] {
                    env.clock().sleepFor(Seconds(i * 0.25), kind);
                    return i;
                },
                [&](int deadline) { landed.push_back({ deadline, env.clock().uptime().count() - 5000 }); });
        }
    env.advance(3s);
    ASSERT_EQ(landed.size(), 36u);
    for (size_t k = 0; k < landed.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(landed[k].at, landed[k].deadline * 0.25);
        if (k > 0) {
            EXPECT_LE(landed[k - 1].deadline, landed[k].deadline);
        }
    }
    EXPECT_EQ(env.tracker().busyCount(), 0);
}

// The blocking runner used from background work: while it waits, only the operation counts as
// busy, so virtual time can reach the operation's own sleep.
TEST(RunBlockingTest, fromBackgroundWorkTheWaitDoesNotHoldTimeBack)
{
    SimEnvironment env;
    std::optional<int> reply;
    env.pool().postWithReply(
        [&] {
            return runBlocking([&] {
                env.clock().sleepFor(2s, ClockKind::continuous);
                return 5;
            });
        },
        [&](int value) { reply = value; });
    env.advance(1.5s);
    EXPECT_FALSE(reply);
    env.advance(0.5s);
    EXPECT_EQ(reply, 5);
    EXPECT_EQ(env.tracker().busyCount(), 0);
}

// Repeated from background work: after each wait the caller counts as busy again before the
// operation stops counting, so time never moves while the caller is still working.
TEST(RunBlockingTest, theCallerIsBusyAgainBeforeTheOperationParks)
{
    SimEnvironment env;
    std::vector<double> seen;
    env.pool().post([&] {
        for (int i = 0; i < 20; ++i) {
            runBlocking([] { });
            std::this_thread::sleep_for(1ms);
            seen.push_back(env.clock().uptime().count() - 5000);
        }
    });
    env.advance(60s);
    EXPECT_EQ(seen, std::vector<double>(20, 0.0));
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

// The centre and the loop let go of their callbacks as they go, whatever subscriptions still
// name them; ending such a subscription later touches nothing (the sanitizers watch that part).
TEST(RunLoopTest, subscriptionsMayOutliveWhatTheyObserve)
{
    auto held = std::make_shared<int>(0);
    Subscription observer;
    Subscription signal;
    {
        sim::SimEnvironment env;
        observer = env.platform().appCenter.observe("velmot.vocabularyFileChanged", nullptr, [held](const Notification&) { });
        signal = env.runLoop().onSignal(SIGTERM, [held] { });
        EXPECT_EQ(held.use_count(), 3) << "each callback is kept while its source lives";
    }
    EXPECT_EQ(held.use_count(), 1) << "a source that went took its callbacks with it";
    EXPECT_TRUE(observer);
    EXPECT_TRUE(signal);
    observer.reset();
    signal.reset();
    EXPECT_FALSE(observer);
    EXPECT_FALSE(signal);
}

} // namespace
} // namespace velmot::platform
