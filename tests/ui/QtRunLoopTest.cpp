#include "velmot/ui/platform/QtRunLoop.hpp"

#include "QtTestApp.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;

// The executable's loop on real time: posts from any thread, timers in deadline order, nested
// pumping until a condition holds. Delays are milliseconds so the test stays quick.
TEST(QtRunLoopTest, postsTimersAndNestedPumping)
{
    test::qtApp();
    SystemClock clock("UTC");
    QtRunLoop loop(clock);
    EXPECT_EQ(RunLoop::current(), &loop);

    std::vector<std::string> order;
    loop.postDelayed(0.02s, ClockKind::uptime, [&] { order.push_back("20 ms"); });
    loop.postDelayed(0.005s, ClockKind::continuous, [&] { order.push_back("5 ms"); });
    auto cancelled = loop.postDelayed(0.001s, ClockKind::uptime, [&] { order.push_back("cancelled"); });
    cancelled.cancel();
    std::thread([&] { loop.post([&] { order.push_back("from a thread"); }); }).join();

    loop.runUntil([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<std::string> { "from a thread", "5 ms", "20 ms" }));

    loop.postDelayed(0.001s, ClockKind::uptime, [&] { loop.quit(); });
    loop.run();
}

} // namespace
} // namespace velmot::platform
