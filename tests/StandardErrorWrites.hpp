#pragma once

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmot::test {

// Standard error replaced by a packet socket while it lives: every write() arrives as one packet,
// so a test sees how the lines were written, not only what they say.
class StandardErrorWrites {
public:
    StandardErrorWrites()
    {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_) != 0)
            throw std::runtime_error("socketpair");
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends_[0], STDERR_FILENO);
    }
    ~StandardErrorWrites()
    {
        restore();
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    StandardErrorWrites(const StandardErrorWrites&) = delete;
    StandardErrorWrites& operator=(const StandardErrorWrites&) = delete;

    // Each write made so far, in order; standard error is put back first.
    std::vector<std::string> take()
    {
        restore();
        std::vector<std::string> writes;
        ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        char buffer[65536];
        for (ssize_t n; (n = ::recv(ends_[1], buffer, sizeof buffer, 0)) > 0;)
            writes.emplace_back(buffer, static_cast<size_t>(n));
        return writes;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    int ends_[2] = { -1, -1 };
    int saved_ = -1;
};

} // namespace velmot::test
