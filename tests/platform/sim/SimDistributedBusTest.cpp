/*
 * Joins two notification centers through socket files in a shared folder, as two processes would
 * be joined. A bus's socket appears once its center has an observer. A post calls the poster's own
 * observers at once and reaches the others when their run loop turns.
 */
#include "Eventually.hpp"
#include "velmot/platform/sim/SimDistributedBus.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace velmot::platform::sim {
namespace {

namespace fs = std::filesystem;
using test::eventually;

TEST(SimDistributedBusTest, aPostReachesTheOtherObserversAndIsLostWhenNobodyListens)
{
    // One run loop serves both centers, so both ends live in this process. The strings 1 and 2
    // become the names of the socket files.
    SimEnvironment env;
    auto folder = env.home() / "notify";
    NotificationCenter sender(env.runLoop());
    NotificationCenter listener(env.runLoop());
    SimDistributedBus senderBus(sender, folder, "1");
    SimDistributedBus listenerBus(listener, folder, "2");

    // Nobody observes yet: no socket, the post is lost.
    sender.post({ "com.velmot.Velmot.reopen", nullptr, {} });
    EXPECT_FALSE(fs::exists(folder / "2"));

    std::vector<std::string> heard;
    auto kept = listener.observe("com.velmot.Velmot.reopen", nullptr, [&](const Notification& n) { heard.push_back(n.name); });
    int local = 0;
    auto own = sender.observe("com.velmot.Velmot.reopen", nullptr, [&](const Notification&) { ++local; });
    EXPECT_TRUE(fs::exists(folder / "2"));

    sender.post({ "com.velmot.Velmot.reopen", nullptr, {} });
    // The poster's own observer has run before post returns, without a turn of the loop.
    EXPECT_EQ(local, 1);
    ASSERT_TRUE(eventually([&] {
        env.runLoop().runUntilIdle();
        return heard.size() == 1;
    }));
    EXPECT_EQ(heard, std::vector<std::string> { "com.velmot.Velmot.reopen" });
    // Received posts are delivered here, never sent back.
    env.runLoop().runUntilIdle();
    // Still 1: a post echoed by the listener would have made it 2.
    EXPECT_EQ(local, 1);

    // A socket whose process is gone is removed at the next post.
    int dead = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto path = (folder / "3").string();
    // The copy adds no terminator; the zeroed address supplies it. Binding then leaves a file that
    // closing the socket does not remove.
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    sender.post({ "com.velmot.Velmot.reopen", nullptr, {} });
    // Checked without turning the loop, so the removal belongs to the post itself.
    EXPECT_FALSE(fs::exists(folder / "3"));
}

TEST(SimDistributedBusTest, onlyANonEmptyUtf8NameOfBoundedLengthCrosses)
{
    // The byte 0xff occurs nowhere in UTF-8. The limit is inclusive: kLongestName bytes cross, and
    // one more is refused whole, not cut short.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "com.velmot.Velmot.reopen", "com.velmot.Velmot.reopen" },
        { "", std::nullopt },
        { "bad \xff", std::nullopt },
        { std::string(SimDistributedBus::kLongestName, 'a'), std::string(SimDistributedBus::kLongestName, 'a') },
        { std::string(SimDistributedBus::kLongestName + 1, 'a'), std::nullopt },
    };
    for (const auto& [datagram, name] : cases)
        EXPECT_EQ(SimDistributedBus::decode(datagram), name);
}

} // namespace
} // namespace velmot::platform::sim
