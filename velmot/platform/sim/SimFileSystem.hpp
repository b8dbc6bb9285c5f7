#pragma once

#include "velmot/platform/posix/PosixFileSystem.hpp"

#include <map>
#include <optional>

namespace velmot::platform::sim {

// The machine's real file facts, with what this machine lacks played from a table: free space
// and volumes by path prefix (the longest prefix wins), files evicted to cloud storage. Faults
// of file operations are planned on faults(). Any thread.
class SimFileSystem final : public posix::PosixFileSystem {
public:
    std::optional<int64_t> availableForImportantUsage(const std::filesystem::path& path) const override;
    std::optional<uint64_t> volumeId(const std::filesystem::path& path) const override;
    bool isDataless(const std::filesystem::path& path) const override;
    std::optional<UbiquitousStatus> ubiquitousStatus(const std::filesystem::path& path) const override;
    bool isReadOnlyVolume(const std::filesystem::path& path) const override;
    std::optional<bool> isCaseInsensitive(const std::filesystem::path& path) const override;

    // The system folders: Applications and usr/local/bin in the simulated system's folder, so the
    // install road never writes this machine's own root.
    SystemPaths roots() const override;
    // The system folders live at these paths instead.
    void setRoots(SystemPaths roots);

    // Everything at or below `prefix` has `bytes` free (nothing: the figure cannot be read).
    void setAvailable(const std::filesystem::path& prefix, std::optional<int64_t> bytes);
    // Everything at or below `prefix` is on the volume `id` (nothing: the id cannot be read).
    void setVolume(const std::filesystem::path& prefix, std::optional<uint64_t> id);
    // The file's data lives only in cloud storage (the dataless flag).
    void setDataless(const std::filesystem::path& file, bool dataless = true);
    // The file's cloud status (nothing: it has none).
    void setUbiquitousStatus(const std::filesystem::path& file, std::optional<UbiquitousStatus> status);
    // Everything at or below `prefix` is on a volume mounted read-only (a disk image), or not.
    void setReadOnly(const std::filesystem::path& prefix, bool readOnly = true);
    // Everything at or below `prefix` is on a volume that ignores case, as a Mac's usually is.
    void markCaseInsensitive(std::filesystem::path prefix);

private:
    template <class Value>
    static const Value* longestPrefix(const std::map<std::filesystem::path, Value>& table, const std::filesystem::path& path);

    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::optional<int64_t>> available_;
    std::map<std::filesystem::path, std::optional<uint64_t>> volumes_;
    std::map<std::filesystem::path, bool> dataless_;
    std::map<std::filesystem::path, std::optional<UbiquitousStatus>> ubiquitous_;
    std::map<std::filesystem::path, bool> readOnly_;
    std::map<std::filesystem::path, bool> caseInsensitive_;
    std::optional<SystemPaths> roots_;
};

} // namespace velmot::platform::sim
