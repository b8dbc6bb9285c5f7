#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace velmot::PrivateFile {

// Replaces `target` with exactly `data`, atomically and durably: a temporary file beside it is
// written, flushed to disk and renamed over the target. The new file has mode 0600 whatever the
// old one had; missing parent folders are made. Throws PosixError (or filesystem_error for the
// folders); on failure the target is untouched and no temporary file is left.
void write(std::span<const std::byte> data, const std::filesystem::path& target);
void write(std::string_view text, const std::filesystem::path& target);

// Adds `data` at the end of `target`, creating it (mode 0600) when missing and narrowing an
// existing file to 0600. Refuses a symbolic link as the last component.
void append(std::span<const std::byte> data, const std::filesystem::path& target);
void append(std::string_view text, const std::filesystem::path& target);

// The same atomic, durable replacement for a state file that keeps the mode a new file gets by
// default (0666 less the umask) instead of owner-only.
void writeDefaultMode(std::string_view text, const std::filesystem::path& target);

// Reads a whole file. Throws PosixError when it cannot be opened or read (ENOENT included).
std::string read(const std::filesystem::path& path);

} // namespace velmot::PrivateFile
