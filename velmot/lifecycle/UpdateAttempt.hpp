#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The record of an update that was about to install, kept so that a failed install can be
// offered again. Only what the menu reads of it: the version and the download address.
struct UpdateAttempt {
    std::string version;
    std::optional<std::string> download;
    bool operator==(const UpdateAttempt&) const = default;

    // ~/Library/Caches/velmot/update-attempt.json
    static std::filesystem::path fileURL();
    // The record in JSON text; nothing when it is not an object with a string "version" (a
    // "download" that is not a string reads as absent).
    static std::optional<UpdateAttempt> decode(std::string_view json);
    // The record at `file`; nothing when it is missing or does not decode.
    static std::optional<UpdateAttempt> read(const std::filesystem::path& file);
    // Deletes the record; a missing file or a failed removal is ignored.
    static void clear(const std::filesystem::path& file);
};

} // namespace velmot
