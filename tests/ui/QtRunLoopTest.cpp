#include "velmot/ui/platform/QtRunLoop.hpp"

#include "QtTestApp.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;

// The executable's loop on real time: posts from any thread, timers in deadline order, nested
// pumping until a condition holds. The later deadline is far enough out that a busy machine
// pausing between the two posts cannot swap them.
TEST(QtRunLoopTest, postsTimersAndNestedPumping)
{
    test::qtApp();
    SystemClock clock("UTC");
    QtRunLoop loop(clock);
    EXPECT_EQ(RunLoop::current(), &loop);

    std::vector<std::string> order;
    loop.postDelayed(0.25s, ClockKind::uptime, [&] { order.push_back("250 ms"); });
    loop.postDelayed(0.005s, ClockKind::continuous, [&] { order.push_back("5 ms"); });
    auto cancelled = loop.postDelayed(0.001s, ClockKind::uptime, [&] { order.push_back("cancelled"); });
    cancelled.cancel();
    std::thread([&] { loop.post([&] { order.push_back("from a thread"); }); }).join();

    loop.runUntil([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<std::string> { "from a thread", "5 ms", "250 ms" }));

    loop.postDelayed(0.001s, ClockKind::uptime, [&] { loop.quit(); });
    loop.run();
}

} // namespace
} // namespace velmot::platform

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;

// Ends a Qt loop that failed to return within `limit`, so a fault shows as a failure, not a hang.
struct Guard {
    explicit Guard(std::chrono::milliseconds limit)
    {
        QTimer::singleShot(static_cast<int>(limit.count()), &context, [this] {
            fired = true;
            QCoreApplication::exit(1);
        });
    }
    QObject context;
    bool fired = false;
};

TEST(QtRunLoopTest, aQuitFromTheFirstTaskEndsRun)
{
    test::qtApp();
    SystemClock clock("UTC");
    QtRunLoop loop(clock);
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.quit();
    });
    Guard guard(2000ms);
    loop.run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(guard.fired);
}

// Timers armed from several threads while the loop waits: none is lost, none fires before its
// time.
TEST(QtRunLoopTest, timersArmedFromManyThreadsFireOnTime)
{
    test::qtApp();
    SystemClock clock("UTC");
    QtRunLoop loop(clock);
    struct Fired {
        int thread;
        int index;
        bool early;
    };
    std::vector<Fired> fired;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Seconds earliest = clock.uptime() + Seconds(0.001 * (i % 5 + 1) + 0.004 * (i / 5));
                ClockKind kind = i % 2 ? ClockKind::uptime : ClockKind::continuous;
                Seconds delay = earliest - clock.uptime();
                loop.postDelayed(delay, kind, [&fired, &clock, t, i, earliest] {
                    fired.push_back({ t, i, clock.uptime() < earliest });
                });
            }
        });
    Guard guard(3000ms);
    loop.runUntil([&] { return fired.size() == 100 || guard.fired; });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(guard.fired);
    ASSERT_EQ(fired.size(), 100u);
    for (const auto& f : fired)
        EXPECT_FALSE(f.early) << f.thread << "/" << f.index;
}

} // namespace
} // namespace velmot::platform
