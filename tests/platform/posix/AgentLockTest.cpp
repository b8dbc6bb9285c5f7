/*
 * Checks that the agent lock admits one holder at a time, records the holder's id in its file, and
 * frees itself on release or destruction. A TemporaryHome opens each test because the lock's path
 * lies under the home directory; two AgentLock objects in one process then play the two
 * contenders.
 */
#include "velmot/platform/posix/AgentLock.hpp"

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot::platform::posix {
namespace {

namespace fs = std::filesystem;
using Taken = AgentLock::Taken;

TEST(AgentLockTest, oneHolderAtATimeWithItsIdInside)
{
    sim::TemporaryHome home;
    AgentLock first;
    EXPECT_EQ(first.path(), home.path() / "Library/Caches/velmot/agent.lock");
    EXPECT_FALSE(first.holder());

    EXPECT_EQ(first.take(1111), Taken::yes);
    // Taking what is already held succeeds again, and the file still holds one line, not two.
    EXPECT_EQ(first.take(1111), Taken::yes);
    EXPECT_EQ(testing::contents(first.path()), "1111\n");
    struct stat info {};
    ASSERT_EQ(::stat(first.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    AgentLock second;
    EXPECT_EQ(second.take(2222), Taken::busy);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), 1111);
    EXPECT_EQ(first.holder(), 1111);

    // Once the holder lets go, the id it left behind names nobody.
    first.release();
    EXPECT_FALSE(second.holder());
    EXPECT_EQ(second.take(2222), Taken::yes);
    EXPECT_EQ(testing::contents(first.path()), "2222\n");
    // The object that wrote 1111 now answers 2222: holder() goes by the present lock, not by an id
    // the object remembers.
    EXPECT_EQ(first.holder(), 2222);
}

TEST(AgentLockTest, theLockGoesWithItsObject)
{
    sim::TemporaryHome home;
    {
        AgentLock held;
        ASSERT_EQ(held.take(1111), Taken::yes);
    }
    AgentLock next;
    EXPECT_EQ(next.take(2222), Taken::yes);
}

TEST(AgentLockTest, aLockThatCannotBeTakenIsNotHeld)
{
    sim::TemporaryHome home;
    FaultPlan plan;
    // EIO is an error, not a sign of another holder, so take() must answer failed where contention
    // would give busy.
    plan.fail(AgentLock::standardPath(), FileOp::lock, EIO);
    FileFaults::Scope scope(plan);
    AgentLock lock;
    EXPECT_EQ(lock.take(1111), Taken::failed);
    EXPECT_FALSE(lock.held());
}

// Whatever sits in the lock's place that is no regular file is a lock nobody can take, seen without
// blocking: neither the taker nor a reader waits on a FIFO for a writer.
TEST(AgentLockTest, aLockThatIsNoRegularFileCannotBeTaken)
{
    sim::TemporaryHome home;
    AgentLock lock;
    fs::create_directories(lock.path().parent_path());
    auto elsewhere = home.path() / "elsewhere.lock";
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.path().c_str(), 0600), 0); } },
        { "a link to a file",
            [&] {
                std::ofstream(elsewhere) << "";
                fs::create_symlink(elsewhere, lock.path());
            } },
        { "a link to nothing", [&] { fs::create_symlink(home.path() / "gone.lock", lock.path()); } },
        { "a folder", [&] { fs::create_directory(lock.path()); } },
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // remove_all takes away a link without following it, so the file it led to has to be
        // removed separately.
        fs::remove_all(lock.path());
        fs::remove(elsewhere);
        make();
        // Asked before and after take(), so that a failed take cannot make a holder appear.
        EXPECT_FALSE(lock.holder());
        EXPECT_EQ(lock.take(1111), Taken::failed);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.failure().message(), "not a regular file");
        EXPECT_FALSE(lock.holder());
    }
}

} // namespace
} // namespace velmot::platform::posix
