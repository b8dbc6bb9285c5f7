#include "velmot/platform/posix/SessionBus.hpp"

#include "NotificationService.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stop_token>

namespace velmot::platform::posix {
namespace {

using namespace std::chrono_literals;

// A unix socket that takes connections and never says a word, as a hung bus does.
class MuteSocket {
public:
    explicit MuteSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~MuteSocket() { ::close(fd_); }
    MuteSocket(const MuteSocket&) = delete;
    MuteSocket& operator=(const MuteSocket&) = delete;

private:
    int fd_;
};

// A bus is talked to only once it answers a client's first words: one that takes the connection
// and never answers, or is not there, does not; an address that names no unix socket is left to
// the client library; a stop ends the wait.
TEST(SessionBusTest, aBusCountsOnlyWhenItAnswers)
{
    sim::TemporaryHome home;
    const auto mute = home.path() / "mute bus";
    MuteSocket socket(mute);
    EXPECT_FALSE(SessionBus::answers("unix:path=" + SessionBus::addressValue(mute.string()), 200ms));
    EXPECT_FALSE(SessionBus::answers("unix:path=" + (home.path() / "none").string(), 200ms));
    EXPECT_TRUE(SessionBus::answers("tcp:host=127.0.0.1,port=1", 200ms)) << "not a socket it checks";
    EXPECT_TRUE(SessionBus::answers("unix:path=%zz", 200ms)) << "a broken address is the library's to refuse";
    std::stop_source stop;
    stop.request_stop();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(SessionBus::answers("unix:path=" + SessionBus::addressValue(mute.string()), 1h, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30min) << "a stop ends the wait";

    if (!test::SessionBus::available())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    test::SessionBus bus(home.path() / "bus");
    EXPECT_TRUE(SessionBus::answers(bus.address(), 30s));
    test::SessionBus escaped(home.path() / "escaped", "unix:path=" + (home.path() / "run%20time").string());
    EXPECT_TRUE(SessionBus::answers(escaped.address(), 30s)) << escaped.address();
}

} // namespace
} // namespace velmot::platform::posix
