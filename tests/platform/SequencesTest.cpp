#include "velmot/platform/Error.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <array>
#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;
using sim::SimEnvironment;

TEST(SequencesTest, syncHandsBackTheTasksError)
{
    SerialQueue queue("com.velmot.test");
    EXPECT_THROW(queue.sync([] { throw Error("device gone"); }), Error);
    int ran = 0;
    queue.sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

// Background work that waits for a queue: only the queue's task counts as busy meanwhile, so
// virtual time reaches its sleep; afterwards the caller is busy again before time moves on.
TEST(SequencesTest, syncFromBackgroundWorkLetsTheQueueSleepOnVirtualTime)
{
    SimEnvironment env;
    SerialQueue queue("com.velmot.capture.processing", &env.tracker());
    std::vector<double> seen;
    env.pool().post([&] {
        queue.sync([&] { env.clock().sleepFor(1s, ClockKind::uptime); });
        std::this_thread::sleep_for(5ms);
        seen.push_back(env.clock().uptime().count() - 5000);
    });
    env.advance(10s);
    EXPECT_EQ(seen, std::vector<double> { 1 });
    EXPECT_EQ(env.tracker().busyCount(), 0);
}

// A pool that goes while its tasks still post more work: everything posted runs, nothing is
// touched after it is gone (the sanitizer watches the thread list).
TEST(SequencesTest, aPoolEndsWhileItsTasksPostMore)
{
    SimEnvironment env;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ran = 0;
        std::function<void(int)> chain;
        {
            TaskPool pool(env.runLoop());
            chain = [&](int left) {
                ++ran;
                if (left > 0)
                    pool.post([&chain, left] { chain(left - 1); });
            };
            for (int i = 0; i < 4; ++i)
                pool.post([&chain] { chain(24); });
        }
        EXPECT_EQ(ran, 100);
    }
}

TEST(SequencesTest, aSerialQueueRunsInOrderFromManyThreads)
{
    SerialQueue queue("com.velmot.test");
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                queue.post([&seen, t, i] { seen.emplace_back(t, i); });
        });
    for (auto& poster : posters)
        poster.join();
    queue.sync([] { });
    ASSERT_EQ(seen.size(), 200u);
    std::array<int, 4> next {};
    for (auto [t, i] : seen)
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++);
}

} // namespace
} // namespace velmot::platform
