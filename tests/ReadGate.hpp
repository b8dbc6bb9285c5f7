#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmot::test {

// The kernel asks this gate before it lets anyone open or read one of the watched files, and holds
// the reader until the gate answers: a test acts at a chosen open or read of a real file (a copy
// between two chunks, a folder's copy between two files), on the reader's own time, with no guess
// of how fast the reader goes. Every reader is let through once `before` has returned.
//
// Watching reads takes the administrator's right (CI runs as root); without it `watching()` is
// false and nothing is held.
class ReadGate {
public:
    // `before(file, n)` runs on a thread of the gate's own before the n-th (from 1) open or read of any
    // watched file goes on; `file` is the one being opened or read.
    ReadGate(const std::vector<std::filesystem::path>& files, std::function<void(const std::filesystem::path&, int)> before)
        : before_(std::move(before))
    {
        fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fanotify_ < 0)
            return;
        for (const auto& file : files)
            if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
                ::close(std::exchange(fanotify_, -1));
                return;
            }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~ReadGate()
    {
        if (thread_.joinable()) {
            uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        for (auto& answering : answering_)
            answering.join();
        if (wake_ >= 0)
            ::close(wake_);
        if (fanotify_ >= 0)
            ::close(fanotify_); // lets any reader still held go
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    bool watching() const { return fanotify_ >= 0; }
    int seen() const { return seen_.load(); }

private:
    void serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd fds[] = { { fanotify_, POLLIN, 0 }, { wake_, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            ssize_t got = ::read(fanotify_, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
                if (event->fd < 0)
                    continue;
                char path[PATH_MAX] = {};
                auto link = "/proc/self/fd/" + std::to_string(event->fd);
                [[maybe_unused]] auto length = ::readlink(link.c_str(), path, sizeof path - 1);
                // Each reader is answered on a thread of its own, so that one held reader never
                // holds up the readers of the other files.
                answering_.emplace_back([this, file = std::filesystem::path(path), n = ++seen_, fd = event->fd] {
                    before_(file, n);
                    fanotify_response answer { fd, FAN_ALLOW };
                    [[maybe_unused]] auto written = ::write(fanotify_, &answer, sizeof answer);
                    ::close(fd);
                });
            }
        }
    }

    std::function<void(const std::filesystem::path&, int)> before_;
    int fanotify_ = -1;
    int wake_ = -1;
    std::atomic<int> seen_ = 0;
    std::thread thread_;
    std::vector<std::thread> answering_;
};

} // namespace velmot::test
