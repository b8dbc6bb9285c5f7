/*
 * Answers questions about paths with a fresh system call each time. The one thing remembered is a
 * set of excluded files, guarded by the mutex: setExcludedFromBackup fills it where the file
 * system refuses extended attributes, and excludedFromBackup looks there after the same refusal.
 */
#include "velmot/platform/posix/PosixFileSystem.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

namespace velmot::platform::posix {

namespace {

constexpr const char* kExcludedAttribute = "user.velmot.excluded";

// stat follows symbolic links, as getxattr, setxattr and removexattr do, so the pair names the
// very file those calls reach, whichever hard link leads to it.
std::optional<std::pair<uint64_t, uint64_t>> identity(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return std::pair<uint64_t, uint64_t> { info.st_dev, info.st_ino };
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

} // namespace

std::optional<int64_t> PosixFileSystem::availableForImportantUsage(const std::filesystem::path& path) const
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 give 4,096,000 bytes.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::optional<uint64_t> PosixFileSystem::volumeId(const std::filesystem::path& path) const
{
    auto id = identity(path);
    if (!id)
        return std::nullopt;
    return id->first;
}

bool PosixFileSystem::isDataless(const std::filesystem::path&) const { return false; }

std::optional<UbiquitousStatus> PosixFileSystem::ubiquitousStatus(const std::filesystem::path&) const
{
    return std::nullopt;
}

std::optional<bool> PosixFileSystem::excludedFromBackup(const std::filesystem::path& path) const
{
    char value = 0;
    // Presence decides, not the value. One byte is room enough for the "1" written below; a longer
    // value fails with ERANGE and gives no answer.
    if (::getxattr(path.c_str(), kExcludedAttribute, &value, 1) >= 0)
        return true;
    int error = errno;
    if (error == ENODATA)
        return false;
    if (!unsupported(error))
        return std::nullopt;
    auto id = identity(path);
    if (!id)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return excludedInMemory_.contains(*id);
}

int PosixFileSystem::setExcludedFromBackup(const std::filesystem::path& path, bool excluded)
{
    int result = excluded ? ::setxattr(path.c_str(), kExcludedAttribute, "1", 1, 0)
                          : ::removexattr(path.c_str(), kExcludedAttribute);
    int error = result == 0 ? 0 : errno;
    // Clearing a mark that is not there counts as done.
    if (!excluded && error == ENODATA)
        error = 0;
    if (error != 0 && !unsupported(error))
        return error;
    auto id = identity(path);
    // Without an identity nothing can be remembered, which matters only when the attribute was
    // refused.
    if (!id)
        return error == 0 ? 0 : ENOENT;
    std::lock_guard lock(mutex_);
    if (excluded && error != 0)
        excludedInMemory_.insert(*id);
    else if (!excluded)
        excludedInMemory_.erase(*id);
    return 0;
}

bool PosixFileSystem::isReadOnlyVolume(const std::filesystem::path& path) const
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

std::optional<bool> PosixFileSystem::isCaseInsensitive(const std::filesystem::path& path) const
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    return false;
}

std::optional<int64_t> PosixFileSystem::allocatedSize(const std::filesystem::path& path) const
{
    struct stat info {};
    // lstat measures a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<int64_t>(info.st_blocks) * 512;
}

} // namespace velmot::platform::posix
