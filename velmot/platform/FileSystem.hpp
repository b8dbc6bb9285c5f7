#pragma once

#include "velmot/platform/FileFaults.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmot::platform {

// Where a file that cloud storage keeps stands: only in the cloud, or here too.
enum class UbiquitousStatus { notDownloaded, downloaded, current };

// The system folders the install road writes to: "/Applications" and "/usr/local/bin" on a Mac;
// tests root them in a scratch folder.
struct SystemPaths {
    std::filesystem::path applications = "/Applications";
    std::filesystem::path commandLinks = "/usr/local/bin";
    // Where the machine keeps links to the program standing in for its tools; none on a real Mac.
    std::filesystem::path toolLinks {};
    bool operator==(const SystemPaths&) const = default;
};

// Facts about files and volumes that plain POSIX calls do not give the way the program needs
// them, and the plan of injected file failures. File I/O itself is real; the file helpers
// consult faults() (installed as the process's FileFaults plan for the life of this object)
// before every operation. Any thread.
class FileSystem {
public:
    FileSystem();
    virtual ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Bytes free for important use on the volume holding `path`; nothing when unreadable.
    virtual std::optional<int64_t> availableForImportantUsage(const std::filesystem::path& path) const = 0;
    // The identifier of the volume holding `path`; nothing when unreadable.
    virtual std::optional<uint64_t> volumeId(const std::filesystem::path& path) const = 0;
    // True when the file's data lives only in cloud storage.
    virtual bool isDataless(const std::filesystem::path& path) const = 0;
    // The cloud downloading status; nothing when the file has none or it cannot be read.
    virtual std::optional<UbiquitousStatus> ubiquitousStatus(const std::filesystem::path& path) const = 0;
    // Nothing when the value cannot be read.
    virtual std::optional<bool> excludedFromBackup(const std::filesystem::path& path) const = 0;
    // 0, or the errno of the failure.
    virtual int setExcludedFromBackup(const std::filesystem::path& path, bool excluded) = 0;
    // True when the volume holding `path` is mounted read-only; one that cannot be asked is not.
    virtual bool isReadOnlyVolume(const std::filesystem::path& path) const = 0;
    // Whether the volume holding `path` ignores the case of names; nothing when it cannot be asked.
    virtual std::optional<bool> isCaseInsensitive(const std::filesystem::path& path) const = 0;
    // Bytes the item at `path` takes on disk (blocks, not length), a symbolic link counted as
    // itself; nothing when it cannot be read.
    virtual std::optional<int64_t> allocatedSize(const std::filesystem::path& path) const = 0;

    // Where the system folders are.
    virtual SystemPaths roots() const { return {}; }

    FaultPlan& faults() { return faults_; }

private:
    FaultPlan faults_;
    FileFaults::Scope installed_;
};

} // namespace velmot::platform
