#include "velmot/platform/posix/ArrivingBody.hpp"

#include "velmot/platform/TemporaryFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>

namespace velmot::platform {

size_t roomFor(size_t needed, size_t capacity, uint64_t limit)
{
    uint64_t grown = std::max<uint64_t>(needed, uint64_t { capacity } * 2);
    if (grown > limit / 2 && limit <= std::numeric_limits<size_t>::max() / 2)
        return static_cast<size_t>(std::max<uint64_t>(limit, needed));
    return static_cast<size_t>(grown);
}

namespace {

// Reads `size` bytes at `offset` into `into`; false on any failure or a file that ends early.
bool readAt(int fd, char* into, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        ssize_t n = ::pread(fd, into, static_cast<size_t>(std::min<uint64_t>(size, 1u << 30)), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Writes `size` bytes at the end of the file; how many it took, all of them unless the file is full.
size_t writeAll(int fd, const char* data, size_t size)
{
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    return written;
}

} // namespace

ArrivingBody::ArrivingBody(uint64_t limit)
    : limit_(limit)
{
}

void ArrivingBody::expect(uint64_t length)
{
    if (size_ == 0 && length > 0 && length <= limit_)
        memory_.reserve(static_cast<size_t>(std::min<uint64_t>(length, kInMemory)));
}

void ArrivingBody::append(const char* data, size_t size)
{
    size_ += size;
    if (!spool_ && (memory_.size() + size <= kInMemory || !openSpool()))
        return keep(data, size);
    if (pending_.size() + size < kSpoolBuffer) {
        pending_.append(data, size);
        return;
    }
    if (!flush())
        return keep(data, size);
    size_t written = writeAll(spool_->get(), data, size);
    spooled_ += written;
    if (written < size) {
        // A full disk: what the file holds comes back, and the rest stays in memory.
        unspool();
        keep(data + written, size - written);
    }
}

std::optional<std::string> ArrivingBody::take()
{
    if (spool_)
        flush();
    if (lost_)
        return std::nullopt;
    if (!spool_)
        return std::move(memory_);
    size_t held = memory_.size();
    std::string whole(static_cast<size_t>(held + spooled_), '\0');
    std::copy_n(memory_.data(), held, whole.data());
    memory_ = {};
    bool read = readAt(spool_->get(), whole.data() + held, spooled_, 0);
    spool_.reset();
    if (!read)
        return std::nullopt;
    return whole;
}

bool ArrivingBody::flush()
{
    size_t written = writeAll(spool_->get(), pending_.data(), pending_.size());
    spooled_ += written;
    if (written == pending_.size()) {
        pending_.clear();
        return true;
    }
    // A full disk: what the file holds comes back, and what it did not take stays in memory.
    std::string unwritten = pending_.substr(written);
    pending_ = {};
    unspool();
    if (!lost_)
        keep(unwritten.data(), unwritten.size());
    return false;
}

bool ArrivingBody::openSpool()
{
    if (!spoolable_)
        return false;
    std::filesystem::path folder;
    try {
        folder = userTemporaryFolder();
    } catch (const std::exception&) {
        spoolable_ = false; // no private folder: the body stays in memory
        return false;
    }
    // Unnamed from the start where the file system allows it, so nothing is left behind by a
    // process that dies; elsewhere a private name removed at once.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = (folder / "reply-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    spoolable_ = fd >= 0;
    if (spoolable_)
        spool_.emplace(fd);
    return spoolable_;
}

void ArrivingBody::keep(const char* data, size_t size)
{
    if (memory_.size() + size > memory_.capacity())
        memory_.reserve(roomFor(memory_.size() + size, memory_.capacity(), limit_));
    memory_.append(data, size);
}

void ArrivingBody::unspool()
{
    spoolable_ = false;
    size_t held = memory_.size();
    memory_.reserve(roomFor(static_cast<size_t>(held + spooled_), memory_.capacity(), limit_));
    memory_.resize(static_cast<size_t>(held + spooled_));
    if (!readAt(spool_->get(), memory_.data() + held, spooled_, 0))
        lost_ = true;
    spooled_ = 0;
    spool_.reset();
}

} // namespace velmot::platform
