#include "velmot/platform/PrivateFile.hpp"

#include "velmot/platform/Descriptor.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Uuid.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::PrivateFile {

namespace fs = std::filesystem;
using platform::FileFaults;
using platform::Descriptor;
using platform::FileOp;

namespace {

constexpr mode_t kMode = 0600;

// errno after a failed call; a value that is no errno at all reads as EIO.
int lastError() { return errno > 0 ? errno : EIO; }

[[noreturn]] void fail(const std::string& op, const fs::path& path, int code)
{
    throw PosixError(op + " " + path.string(), code);
}

void injected(const fs::path& path, FileOp op, const char* name)
{
    if (auto code = FileFaults::check(path, op))
        fail(name, path, *code);
}

// Injected faults fail where the OS would: `create` only where a new entry is made, `write`
// where an existing file is opened for writing.
Descriptor openPrivate(const fs::path& path, int flags, mode_t mode = kMode)
{
    if ((flags & O_EXCL) || !somethingAt(path))
        injected(path, FileOp::create, "open");
    else
        injected(path, FileOp::write, "open");
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail("open", path, lastError());
    return Descriptor(fd);
}

void makeParent(const fs::path& target)
{
    auto parent = target.parent_path();
    if (parent.empty())
        return;
    if (!somethingAt(parent))
        injected(parent, FileOp::create, "mkdir");
    fs::create_directories(parent);
}

void writeAll(int fd, std::span<const std::byte> data, const fs::path& path)
{
    injected(path, FileOp::write, "write");
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path, lastError());
        }
        data = data.subspan(static_cast<size_t>(n));
    }
}

std::span<const std::byte> bytesOf(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The mode an existing target has, to be kept by a replace; nothing for a new file.
std::optional<mode_t> existingMode(const fs::path& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return info.st_mode & 07777;
}

Stamp stampOf(const struct stat& info)
{
    return Stamp {
        .device = static_cast<uint64_t>(info.st_dev),
        .inode = static_cast<uint64_t>(info.st_ino),
        .size = static_cast<int64_t>(info.st_size),
        .modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec),
        .modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec),
    };
}

// A hidden name beside `target`, unique, and within NAME_MAX: a long name gives up the end of its
// own part, cut where a character starts so that a UTF-8 name stays UTF-8.
fs::path temporaryBeside(const fs::path& target)
{
    const std::string unique = "." + uuidString();
    std::string stem = "." + target.filename().string();
    if (const size_t room = size_t { NAME_MAX } - unique.size(); stem.size() > room) {
        size_t cut = room;
        while (cut > 1 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return target.parent_path() / (stem + unique);
}

void keepMode(int fd, const fs::path& temporary, std::optional<mode_t> mode)
{
    if (!mode)
        return;
    injected(temporary, FileOp::chmod, "chmod");
    if (::fchmod(fd, *mode) != 0)
        fail("chmod", temporary, lastError());
}

} // namespace

Stamp write(std::span<const std::byte> data, const fs::path& target) { return write(data, target, Access::ownerOnly); }

Stamp write(std::span<const std::byte> data, const fs::path& target, Access access)
{
    makeParent(target);
    const fs::path temporary = temporaryBeside(target);
    bool shared = access == Access::processDefault;
    Descriptor file = openPrivate(temporary, O_WRONLY | O_CREAT | O_EXCL, shared ? 0666 : kMode);
    try {
        if (shared)
            keepMode(file.get(), temporary, existingMode(target));
        writeAll(file.get(), data, temporary);
        // Flushed before the rename so that a power loss never leaves an empty file in place.
        if (::fsync(file.get()) != 0)
            fail("fsync", temporary, lastError());
        // Taken before the rename, which changes none of it, so that it is this file's own even when
        // another writer replaces the target right after.
        struct stat info {};
        if (::fstat(file.get(), &info) != 0)
            fail("fstat", temporary, lastError());
        if (file.close() != 0)
            fail("close", temporary, lastError());
        injected(target, FileOp::rename, "rename");
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            fail("rename", target, lastError());
        return stampOf(info);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

Stamp write(std::string_view text, const fs::path& target) { return write(bytesOf(text), target); }

Stamp write(std::string_view text, const fs::path& target, Access access) { return write(bytesOf(text), target, access); }

void append(std::span<const std::byte> data, const fs::path& target)
{
    makeParent(target);
    // Non-blocking, so that a FIFO in the file's place cannot hold the open (with no reader it
    // fails at once); only a regular file is written to.
    Descriptor file = [&] {
        try {
            return openPrivate(target, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
        } catch (const PosixError& failure) {
            if (failure.code() == ENXIO)
                fail("open (not a regular file)", target, EINVAL);
            throw;
        }
    }();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail("open", target, lastError());
    if (!S_ISREG(info.st_mode))
        fail("open (not a regular file)", target, EINVAL);
    (void)::fchmod(file.get(), kMode);
    writeAll(file.get(), data, target);
    if (file.close() != 0)
        fail("close", target, lastError());
}

void append(std::string_view text, const fs::path& target) { append(bytesOf(text), target); }

std::string read(const fs::path& path, Limit limit) { return read(path, limit, Links::follow); }

std::string read(const fs::path& path, Limit limit, Links links)
{
    injected(path, FileOp::read, "open");
    // Non-blocking, so that a FIFO in the file's place cannot hold the open; only a regular file
    // is read past it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        fail("open", path, lastError());
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail("open", path, lastError());
    if (S_ISDIR(info.st_mode))
        fail("open", path, EISDIR);
    if (!S_ISREG(info.st_mode))
        fail("open (not a regular file)", path, EINVAL);
    const auto most = static_cast<size_t>(limit);
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > most)
        fail("read", path, EFBIG);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path, lastError());
        }
        if (n == 0)
            break;
        // A file that grows while it is read (or that never ends) stops at the limit.
        if (text.size() + static_cast<size_t>(n) > most)
            fail("read", path, EFBIG);
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string readFailure(const PosixError& failure, Limit limit)
{
    switch (failure.code()) {
    case EINVAL:
    case EISDIR:
        return "not a regular file";
    case EFBIG:
        return "larger than " + std::to_string(static_cast<size_t>(limit) >> 20) + " MB";
    default:
        return std::strerror(failure.code());
    }
}

std::optional<Stamp> stamp(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

bool somethingAt(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool itemExists(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

} // namespace velmot::PrivateFile
