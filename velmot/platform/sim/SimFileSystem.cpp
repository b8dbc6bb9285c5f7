/*
 * Answers questions about files from tables filled by the setters, and asks the real file system
 * about free space, volume and read-only state when no entry covers the path. Those three facts
 * and case sensitivity go by the longest leading path, while the cloud facts need an entry for the
 * exact path. One mutex guards the tables and the chosen roots, and it is released before a
 * question goes on to the base class.
 */
#include "velmot/platform/sim/SimFileSystem.hpp"

#include "velmot/platform/sim/SimStateFolder.hpp"

#include <algorithm>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

fs::path normal(const fs::path& path)
{
    // Works on the text alone: `.` and `..` are folded without asking the disk, so symbolic links
    // are not resolved and a relative path stays relative.
    auto p = path.lexically_normal();
    if (!p.empty() && !p.has_filename() && p != p.root_path())
        p = p.parent_path(); // "a/b/" is "a/b"
    return p;
}

// How many components of `prefix` lead `path`, when it does lead it.
std::optional<size_t> leads(const fs::path& prefix, const fs::path& path)
{
    size_t count = 0;
    auto it = path.begin();
    // Whole components are compared, so `/a/b` leads `/a/b/c` with a count of 3 (the root is one)
    // but does not lead `/a/bc`.
    for (const auto& part : prefix) {
        if (it == path.end() || *it != part)
            return std::nullopt;
        ++it;
        ++count;
    }
    return count;
}

} // namespace

// The result points into the table, so the caller keeps the lock until it is done with the value.
template <class Value>
const Value* SimFileSystem::longestPrefix(const std::map<fs::path, Value>& table, const fs::path& path)
{
    const Value* best = nullptr;
    size_t bestLength = 0;
    auto target = normal(path);
    for (const auto& [prefix, value] : table) {
        auto length = leads(prefix, target);
        // An empty prefix leads with length 0, so a first match is taken whatever its length. With
        // `/a` and `/a/b` in the table, `/a/b/c` matches at 2 and at 3, and `/a/b` wins.
        if (length && (!best || *length > bestLength)) {
            best = &value;
            bestLength = *length;
        }
    }
    return best;
}

std::optional<int64_t> SimFileSystem::availableForImportantUsage(const fs::path& path) const
{
    {
        std::lock_guard lock(mutex_);
        // An entry that holds nothing still counts as found: the caller gets nothing, and the real
        // disk is not asked.
        if (auto* found = longestPrefix(available_, path))
            return *found;
    }
    return PosixFileSystem::availableForImportantUsage(path);
}

std::optional<uint64_t> SimFileSystem::volumeId(const fs::path& path) const
{
    {
        std::lock_guard lock(mutex_);
        if (auto* found = longestPrefix(volumes_, path))
            return *found;
    }
    return PosixFileSystem::volumeId(path);
}

bool SimFileSystem::isDataless(const fs::path& path) const
{
    std::lock_guard lock(mutex_);
    auto found = dataless_.find(normal(path));
    // Without an entry the answer is false; the real file is not consulted, and a folder's entry
    // does not reach the files in it.
    return found != dataless_.end() && found->second;
}

std::optional<UbiquitousStatus> SimFileSystem::ubiquitousStatus(const fs::path& path) const
{
    std::lock_guard lock(mutex_);
    auto found = ubiquitous_.find(normal(path));
    return found == ubiquitous_.end() ? std::nullopt : found->second;
}

void SimFileSystem::setAvailable(const fs::path& prefix, std::optional<int64_t> bytes)
{
    std::lock_guard lock(mutex_);
    available_[normal(prefix)] = bytes;
}

void SimFileSystem::setVolume(const fs::path& prefix, std::optional<uint64_t> id)
{
    std::lock_guard lock(mutex_);
    volumes_[normal(prefix)] = id;
}

void SimFileSystem::setDataless(const fs::path& file, bool dataless)
{
    std::lock_guard lock(mutex_);
    dataless_[normal(file)] = dataless;
}

void SimFileSystem::setUbiquitousStatus(const fs::path& file, std::optional<UbiquitousStatus> status)
{
    std::lock_guard lock(mutex_);
    ubiquitous_[normal(file)] = status;
}

bool SimFileSystem::isReadOnlyVolume(const fs::path& path) const
{
    {
        std::lock_guard lock(mutex_);
        if (auto* found = longestPrefix(readOnly_, path))
            return *found;
    }
    return PosixFileSystem::isReadOnlyVolume(path);
}

void SimFileSystem::setReadOnly(const fs::path& prefix, bool readOnly)
{
    std::lock_guard lock(mutex_);
    readOnly_[prefix] = readOnly;
}

std::optional<bool> SimFileSystem::isCaseInsensitive(const fs::path& path) const
{
    std::lock_guard lock(mutex_);
    // Being in the table is what counts, and an unmarked path gives false rather than nothing.
    return longestPrefix(caseInsensitive_, path) != nullptr;
}

void SimFileSystem::markCaseInsensitive(fs::path prefix)
{
    std::lock_guard lock(mutex_);
    caseInsensitive_[normal(prefix)] = true;
}

SystemPaths SimFileSystem::roots() const
{
    {
        std::lock_guard guard(mutex_);
        if (roots_)
            return *roots_;
    }
    // Asked each time: the folder follows the environment, as the rest of the simulated system does.
    auto folder = simStateFolder();
    return { folder / "Applications", folder / "usr/local/bin", folder / "bin" };
}

void SimFileSystem::setRoots(SystemPaths roots)
{
    std::lock_guard guard(mutex_);
    roots_ = std::move(roots);
}

} // namespace velmot::platform::sim
