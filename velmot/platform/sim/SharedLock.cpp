#include "velmot/platform/sim/SharedLock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace velmot::platform::sim {

SharedLock::SharedLock(const std::filesystem::path& path, std::chrono::milliseconds patience)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (fd_ < 0)
        return;
    auto until = std::chrono::steady_clock::now() + patience;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Holders keep it for one read and write: a short look again is enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SharedLock::~SharedLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing lets the lock go
}

} // namespace velmot::platform::sim
