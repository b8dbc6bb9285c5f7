#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot::platform::UpdateArchive {

// The most an archive may unpack to: ten times the largest bundle the project builds.
inline constexpr uint64_t kMostUnpacked = uint64_t { 4 } << 30;

// The answer of an unpack ended by its stop.
inline constexpr std::string_view kCalledOff = "the update was called off";

struct Unpacking {
    // Looked at between entries and every few megabytes within one.
    std::stop_token stop {};
    // The most the entries' lengths may add up to.
    uint64_t most = kMostUnpacked;
    // Told the entries begun and the bytes reached so far at each of those looks.
    std::function<void(uint64_t entries, uint64_t bytes)> progress {};
    // The folder the archive must hold at its top (the running bundle's name); empty: any.
    std::string folder {};
};

// Unpacks a tar or zip archive held in memory into `staging`, which must exist and be empty. Every
// entry is checked before anything is written: an absolute path, a ".." component, a link whose
// target leaves the staging folder, anything but files, folders and links, or lengths that add up
// to more than `how.most` refuses the whole archive; a hard link is judged by what it finally
// names; so does an archive without `how.folder` at its top. Set-user-ID and set-group-ID bits are
// dropped. Answers the reason of a refusal or failure,
// after which `staging` holds nothing (or the reason says why it still does); or kCalledOff once the
// stop is requested, leaving what was written for the caller to empty later: a quit does not wait
// for the removal of a great many files.
// Call only on bytes already verified. Any thread.
std::optional<std::string> unpack(std::string_view bytes, const std::filesystem::path& staging, const Unpacking& how = {});

// Removes everything inside `staging` (a missing folder is empty), whatever modes the archive gave
// its folders: each is made writable first. Answers why it could not be emptied, or kCalledOff
// when `stop` ended it, looked at before each item.
std::optional<std::string> empty(const std::filesystem::path& staging, std::stop_token stop = {});

} // namespace velmot::platform::UpdateArchive
