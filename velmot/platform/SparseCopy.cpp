#include "velmot/platform/SparseCopy.hpp"

#include "velmot/platform/Descriptor.hpp"
#include "velmot/platform/Error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace velmot::platform {

namespace fs = std::filesystem;

namespace {

// The most copied between two looks at the stop: a model's weights run to gigabytes, and a quit
// must not wait for them.
constexpr off_t kChunk = off_t { 4 } << 20;

void lookAt(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int code)
{
    throw fs::filesystem_error(what, from, to, std::error_code(code, std::generic_category()));
}

// Reads and writes [start, end) at the same offsets. The error number, or 0; CancellationError
// once `stop` is requested.
int readWrite(int in, int out, off_t start, off_t end, const std::stop_token& stop)
{
    std::vector<char> buffer(1 << 20);
    for (off_t at = start; at < end;) {
        lookAt(stop);
        auto want = static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
        ssize_t got = ::pread(in, buffer.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0; // the source ends sooner than it said; the length is set afterwards
        for (ssize_t put = 0; put < got;) {
            ssize_t n = ::pwrite(out, buffer.data() + put, static_cast<size_t>(got - put), at + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            put += n;
        }
        at += got;
    }
    return 0;
}

// Copies [start, end) at the same offsets, in the kernel where it can, a chunk at a time. The error
// number, or 0; CancellationError once `stop` is requested.
int copyRange(int in, int out, off_t start, off_t end, const std::stop_token& stop)
{
    for (off_t at = start; at < end;) {
        lookAt(stop);
        loff_t inAt = at;
        loff_t outAt = at;
        ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(std::min(end - at, kChunk)), 0);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
            return readWrite(in, out, at, end, stop);
        return errno;
    }
    return 0;
}

// Every folder from `item` down made open to its owner, so what is inside can be listed and
// removed whatever modes it came with. Links are never followed.
void openUp(const fs::path& item)
{
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(item.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code ignored;
    for (const auto& child : fs::directory_iterator(item, ignored))
        openUp(child.path());
}

// `made` gets each item this copy creates, parents before what they hold.
void copyFile(const fs::path& from, const fs::path& to, const struct stat& info, const std::stop_token& stop,
    std::vector<fs::path>& made)
{
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        fail("cannot copy", from, to, errno);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        fail("cannot copy", from, to, errno);
    made.push_back(to);

    const off_t size = info.st_size;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(in.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // nothing but a hole from here on
        off_t hole = data < 0 ? size : ::lseek(in.get(), data, SEEK_HOLE);
        if (data < 0) {
            if (errno != EINVAL)
                fail("cannot copy", from, to, errno);
            data = at; // no word on holes here: every byte is data
        }
        if (hole < 0)
            hole = size;
        if (int error = copyRange(in.get(), out.get(), data, hole, stop))
            fail("cannot copy", from, to, error);
        at = hole;
    }
    // The length, holes at the end included.
    if (::ftruncate(out.get(), size) != 0 || ::fchmod(out.get(), info.st_mode & 07777) != 0)
        fail("cannot copy", from, to, errno);
    if (out.close() != 0)
        fail("cannot copy", from, to, errno);
}

void copyItem(const fs::path& from, const fs::path& to, const std::stop_token& stop, std::vector<fs::path>& made)
{
    lookAt(stop);
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        fail("cannot copy", from, to, errno);
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        fs::copy_symlink(from, to, error);
        if (error)
            throw fs::filesystem_error("cannot copy", from, to, error);
        made.push_back(to);
    } else if (S_ISDIR(info.st_mode)) {
        // A folder made here stays open to its owner until what it holds is in: a read-only one
        // could take nothing. Its own mode comes last.
        bool ours = ::mkdir(to.c_str(), S_IRWXU) == 0;
        if (ours)
            made.push_back(to);
        else if (!(errno == EEXIST && fs::is_directory(to)))
            fail("cannot copy", from, to, errno);
        std::error_code error;
        fs::directory_iterator entries(from, error);
        for (fs::directory_iterator end; !error && entries != end; entries.increment(error))
            copyItem(entries->path(), to / entries->path().filename(), stop, made);
        if (error)
            throw fs::filesystem_error("cannot copy", from, to, error);
        if (ours && ::chmod(to.c_str(), info.st_mode & 07777) != 0)
            fail("cannot copy", from, to, errno);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, info, stop, made);
    } else {
        fail("cannot copy", from, to, ENOTSUP);
    }
}

} // namespace

void copyKeepingHoles(const fs::path& from, const fs::path& to, std::stop_token stop)
{
    std::vector<fs::path> made;
    try {
        copyItem(from, to, stop, made);
    } catch (const CancellationError&) {
        // Nothing of a stopped copy stays; what a failed one made is left for its caller to judge.
        for (auto item = made.rbegin(); item != made.rend(); ++item)
            (void)removeWhole(*item);
        throw;
    }
}

std::error_code removeWhole(const fs::path& item)
{
    openUp(item);
    std::error_code error;
    fs::remove_all(item, error);
    return error;
}

} // namespace velmot::platform
