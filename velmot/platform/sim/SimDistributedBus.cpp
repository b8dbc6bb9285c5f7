/*
 * Passes notification names between processes as datagrams over Unix sockets in one folder. The
 * constructor hands the centre two callbacks: one binds this process's socket and starts the
 * reader thread, the other sends a name to the other sockets. The reader sleeps in poll until a
 * datagram or the wake descriptor is ready, and gives each valid name to the centre.
 */
#include "velmot/platform/sim/SimDistributedBus.hpp"

#include "velmot/platform/Unicode.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

std::optional<sockaddr_un> addressOf(const fs::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // The path needs room for its terminating NUL: with a 108-byte sun_path, 107 bytes fit and 108
    // are refused.
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

} // namespace

SimDistributedBus::SimDistributedBus(NotificationCenter& centre, fs::path folder, std::string name)
    : centre_(centre)
    , folder_(std::move(folder))
    , name_(name.empty() ? std::to_string(::getpid()) : std::move(name))
{
    centre_.bridge([this] { listen(); }, [this](const Notification& notification) { send(notification); });
}

SimDistributedBus::~SimDistributedBus()
{
    // The callbacks capture this, so they are taken back before anything is torn down.
    centre_.bridge(nullptr, nullptr);
    if (reader_.joinable()) {
        // A nonzero count makes the eventfd readable, which ends the reader's unlimited poll. The
        // join must precede the closes, because the reader uses both descriptors.
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
        std::error_code error;
        fs::remove(own_, error);
    }
    if (wake_ >= 0)
        ::close(wake_);
}

std::optional<std::string> SimDistributedBus::decode(std::string_view datagram)
{
    if (datagram.empty() || datagram.size() > kLongestName || !unicode::isValidUtf8(datagram))
        return std::nullopt;
    return std::string(datagram);
}

void SimDistributedBus::listen()
{
    // An early return also completes the once-flag, so a failed setup is not tried again.
    std::call_once(bound_, [this] {
        std::error_code error;
        fs::create_directories(folder_, error);
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
        own_ = folder_ / name_;
        auto address = addressOf(own_);
        if (!address)
            return;
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // A socket file left by a gone process of the same id.
        fs::remove(own_, error);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            ::close(fd);
            return;
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            ::close(fd);
            fs::remove(own_, error);
            return;
        }
        // Set only once both descriptors exist, and before the thread starts, since the reader
        // uses them without a lock.
        socket_ = fd;
        reader_ = std::thread([this] { read(); });
    });
}

void SimDistributedBus::read()
{
    // The spare byte exposes oversized datagrams: 2000 bytes are cut to 1025, which decode()
    // rejects, rather than passing as a valid 1024-byte name.
    char buffer[kLongestName + 1];
    for (;;) {
        pollfd fds[2] = { { socket_, POLLIN, 0 }, { wake_, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked first, so shutdown wins over datagrams still queued.
        if (fds[1].revents)
            return;
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        if (auto name = decode(std::string_view(buffer, static_cast<size_t>(got))))
            centre_.receive({ std::move(*name), nullptr, {} });
    }
}

void SimDistributedBus::send(const Notification& notification)
{
    if (notification.name.empty() || notification.name.size() > kLongestName)
        return;
    std::error_code error;
    fs::directory_iterator entries(folder_, error);
    if (error)
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (const auto& entry : entries) {
        // Skips this process's own socket, so a post does not come back to its sender.
        if (entry.path().filename() == name_)
            continue;
        auto address = addressOf(entry.path());
        if (!address)
            continue;
        // Never blocks the main sequence: a full queue loses the post, as a gone listener does.
        auto sent = ::sendto(fd, notification.name.data(), notification.name.size(), MSG_DONTWAIT,
            reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        // A refused connection means the socket file has no socket bound behind it; other errors,
        // such as a full queue, leave the file in place.
        if (sent < 0 && errno == ECONNREFUSED)
            fs::remove(entry.path(), error);
    }
    ::close(fd);
}

} // namespace velmot::platform::sim
