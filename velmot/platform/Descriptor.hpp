#pragma once

#include <unistd.h>
#include <utility>

namespace velmot::platform {

// An open file descriptor, closed when it goes out of scope (a negative one is none).
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now so that a close error is reported: ::close's result, errno set on failure.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

} // namespace velmot::platform
