#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform::UpdateArchive {

// Unpacks a tar or zip archive held in memory into `staging`, which must exist and be empty. Every
// entry is checked before anything is written: an absolute path, a ".." component, a link whose
// target leaves the staging folder, or anything but files, folders and links refuses the whole
// archive; a hard link is judged by what it finally names. Answers the reason of a refusal or
// failure, after which `staging` holds nothing (or the reason says why it still does).
// Call only on bytes already verified. Any thread.
std::optional<std::string> unpack(std::string_view bytes, const std::filesystem::path& staging);

// Removes everything inside `staging` (a missing folder is empty), whatever modes the archive gave
// its folders: each is made writable first. Answers why it could not be emptied.
std::optional<std::string> empty(const std::filesystem::path& staging);

} // namespace velmot::platform::UpdateArchive
