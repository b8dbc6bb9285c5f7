#pragma once

#include <chrono>
#include <filesystem>

namespace velmot::platform::posix {

// Moves `path` (a file or a whole folder) into the person's freedesktop Trash under
// $XDG_DATA_HOME/Trash (default ~/.local/share/Trash), with the info file that lets a file
// manager put it back. A name already in the Trash gets a numbered one. Answers where the item
// went. Throws PosixError or filesystem_error; on failure the item stays where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& path,
    std::chrono::system_clock::time_point deletedAt = std::chrono::system_clock::now());

} // namespace velmot::platform::posix
