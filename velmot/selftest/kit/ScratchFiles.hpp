#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::ScratchFiles {

// Replaces `file` with `bytes` in a plain write. Throws PosixError when it cannot be written.
void write(const std::filesystem::path& file, std::string_view bytes);
// The file's bytes; nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);
// The names in `folder`, sorted; empty when it cannot be listed.
std::vector<std::string> names(const std::filesystem::path& folder);

} // namespace velmot::ScratchFiles
