#pragma once

#include "velmot/platform/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velmot::PrivateFile {

// What tells one version of a file from another without reading it: the entry (device and inode),
// its size and its modification time to the nanosecond. A file replaced by another, or written
// again, has another stamp; only a rewrite in place that keeps the size and puts the time back
// (or lands within the clock's step, a few milliseconds) keeps it.
struct Stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};
// The stamp of what `path` names, its links followed; nothing when none can be seen there.
std::optional<Stamp> stamp(const std::filesystem::path& path);

// Replaces `target` with exactly `data`, atomically and durably: a temporary file beside it is
// written, flushed to disk and renamed over the target. The temporary file's name is hidden and
// never longer than a name may be, however long the target's is. The new file has mode 0600
// whatever the old one had; missing parent folders are made. Gives the new file's stamp. Throws
// PosixError (or filesystem_error for the folders); on failure the target is untouched and no
// temporary file is left.
Stamp write(std::span<const std::byte> data, const std::filesystem::path& target);
Stamp write(std::string_view text, const std::filesystem::path& target);

// Who may read what write() leaves.
enum class Access {
    ownerOnly,      // 0600, whatever the old file had
    processDefault, // a person's own document: a new file gets 0666 less the umask, an existing
                    // one keeps its mode
};
// The same atomic, durable replace with the given access. Throws as write() does, and PosixError
// when an existing file's mode cannot be carried over.
Stamp write(std::span<const std::byte> data, const std::filesystem::path& target, Access access);
Stamp write(std::string_view text, const std::filesystem::path& target, Access access);

// Adds `data` at the end of `target`, creating it (mode 0600) when missing and narrowing an
// existing file to 0600. Refuses a symbolic link as the last component, and anything that is not a
// regular file (a FIFO, a device) without blocking: PosixError EINVAL, as read() does.
void append(std::span<const std::byte> data, const std::filesystem::path& target);
void append(std::string_view text, const std::filesystem::path& target);

// How large a file of each kind may be before reading it is refused.
enum class Limit : size_t {
    state = size_t(1) << 20, // the program's own state and record files, its settings, /proc facts
    document = size_t(16) << 20, // files a person edits: vocabulary, property lists
    transcript = size_t(64) << 20, // a take's text, as large as a server's reply may be
};

// Reads a whole regular file (a link to one included). Anything else (a FIFO, a device, a folder)
// is refused without blocking, and so is a file that is, or grows, larger than `limit`. Throws
// PosixError when it cannot be opened or read (ENOENT included; EINVAL for what is not a regular
// file, EFBIG past the limit).
std::string read(const std::filesystem::path& path, Limit limit = Limit::state);
// Whether a symbolic link as the last component is read through or refused (ELOOP).
enum class Links { follow, refuse };
std::string read(const std::filesystem::path& path, Limit limit, Links links);

// Why a read() failed, in a few words for a line: "not a regular file", "larger than 1 MB" (for
// `limit`), else the system's text of the error.
std::string readFailure(const PosixError& failure, Limit limit);

// True when any entry stands at `path`, a dangling link too; false when none can be seen there.
bool somethingAt(const std::filesystem::path& path);

// True when `path`, its links followed, names an entry; false when none can be seen there.
bool itemExists(const std::filesystem::path& path);

} // namespace velmot::PrivateFile
