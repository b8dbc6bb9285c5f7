/*
 * Counts opens through a non-blocking inotify descriptor: construction starts the watch, and
 * opens() drains the queued events into a running total, so it can be asked repeatedly.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace velmot::test {

// Counts the opens of one file or folder by any process while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify on " + file.string());
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The opens seen so far.
    int opens()
    {
        // The events are read in place, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++opens_;
                // Events vary in length: a name of len bytes may follow the header, and the next
                // event starts after it.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

} // namespace velmot::test
