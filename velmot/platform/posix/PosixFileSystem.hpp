#pragma once

#include "velmot/platform/FileSystem.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace velmot::platform::posix {

// The facts as Linux gives them: statvfs for free space, st_dev for the volume, no cloud
// storage. Backup exclusion is the extended attribute "user.velmot.excluded", kept in memory
// (by device and inode) where the file system takes no extended attributes.
class PosixFileSystem : public FileSystem {
public:
    std::optional<int64_t> availableForImportantUsage(const std::filesystem::path& path) const override;
    std::optional<uint64_t> volumeId(const std::filesystem::path& path) const override;
    bool isDataless(const std::filesystem::path& path) const override;
    std::optional<UbiquitousStatus> ubiquitousStatus(const std::filesystem::path& path) const override;
    std::optional<bool> excludedFromBackup(const std::filesystem::path& path) const override;
    int setExcludedFromBackup(const std::filesystem::path& path, bool excluded) override;
    bool isReadOnlyVolume(const std::filesystem::path& path) const override;
    // ext4 tells names apart by case.
    std::optional<bool> isCaseInsensitive(const std::filesystem::path& path) const override;
    // st_blocks × 512 of lstat.
    std::optional<int64_t> allocatedSize(const std::filesystem::path& path) const override;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<uint64_t, uint64_t>> excludedInMemory_;
};

} // namespace velmot::platform::posix
