#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace velmot::platform {

// The per-user folder for temporary files opened by name (<system temporary folder>/velmot-<uid>,
// 0700): other users of the machine can neither see into it nor plant anything in it. Made when
// missing. Throws filesystem_error when it cannot be made or is not this user's own.
std::filesystem::path userTemporaryFolder();

// Removes a path when it goes out of scope, whatever happened; a failure is ignored.
class RemovedOnExit {
public:
    explicit RemovedOnExit(std::filesystem::path path)
        : path_(std::move(path))
    {
    }
    ~RemovedOnExit()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace velmot::platform
