#pragma once

#include <filesystem>
#include <stop_token>
#include <system_error>

namespace velmot::platform {

// Copies a file, or a folder with everything in it, from `from` to `to`, as the file manager's
// copy does (folders and files keep their permission bits; a symbolic link is copied as a link,
// never followed), except that a file's holes stay holes: only the byte ranges that hold data are
// written, so a sparse file takes no more room at the destination than at the source, as a clone
// would. A folder gets its own mode once what it holds is in, so a read-only one copies whole. A
// file system that cannot tell holes from data has every byte copied. A file that is already at
// `to` is not replaced. Throws std::filesystem::error on the first failure, leaving
// what was copied so far. `stop` is looked at before each item and each chunk of a few megabytes:
// once it is requested, whatever this copy made is removed and CancellationError is thrown.
// Synchronous, on the caller's thread.
void copyKeepingHoles(const std::filesystem::path& from, const std::filesystem::path& to, std::stop_token stop = {});

// Removes `item` with everything in it, whatever modes its folders have: each is made open to its
// owner first. A symbolic link goes as itself. A missing item is no error. Synchronous.
std::error_code removeWhole(const std::filesystem::path& item);

} // namespace velmot::platform
