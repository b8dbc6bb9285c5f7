#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File work the bundle tools' stand-ins share.
namespace velmot::platform::sim {

// The whole file; nothing when it cannot be read.
std::optional<std::string> readWhole(const std::filesystem::path& file);

// Replaces `target` in one step with `bytes`, with the permission bits of `modeOf`. False when
// it cannot.
bool replaceKeepingMode(const std::filesystem::path& target, std::string_view bytes,
    const std::filesystem::path& modeOf);

// The run-paths an executable was given by the install_name_tool stand-in. They travel with the
// file, in a trailer after its own bytes, as load commands do in a Mach-O (a loader ignores what
// lies past the segments it maps).
std::vector<std::string> runPathsOf(std::string_view bytes);
// The same for a file, reading only its end.
std::vector<std::string> runPathsOfFile(const std::filesystem::path& file);
// Gives the file the trailer naming `paths`, in place of any earlier one. False when it cannot.
bool setRunPaths(const std::filesystem::path& file, const std::vector<std::string>& paths);

} // namespace velmot::platform::sim
