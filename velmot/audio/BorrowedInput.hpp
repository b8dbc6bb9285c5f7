#pragma once

#include "velmot/platform/AudioHardware.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The record a borrow of the system default input leaves on disk while it lasts, so that the
// next launch can put the default back after a crash. Compact JSON: {"restore":…,"set":…}.
struct BorrowedInput {
    std::string restore; // uid of the default input before the borrow
    std::string set; // uid of the borrowed device

    bool operator==(const BorrowedInput&) const = default;

    // The two hardware operations crash recovery needs, replaceable in tests.
    struct Devices {
        std::function<std::optional<std::string>()> currentUID; // the present default input's uid
        std::function<bool(const std::string& uid)> makeDefault; // true when that device is now the default
        // The live pair over `hardware`.
        static Devices system(platform::AudioHardware& hardware);
    };

    // ~/Library/Caches/velmot/borrowed-input.json
    static std::filesystem::path recordPath();

    std::string encoded() const;
    // Both members as strings, or nothing.
    static std::optional<BorrowedInput> decode(std::string_view text);

    // Writes the record (an ordinary atomic write, folders made); every error is ignored. Writes
    // nothing once the uninstaller has begun.
    void write(const std::filesystem::path& path) const;
    // Deletes the record; every error is ignored.
    static void clear(const std::filesystem::path& path);

    // At launch: puts back the default input a crashed run left borrowed. Answers the line to log
    // (after "[audio] "), or nothing when there was no record. The record is deleted before the
    // hardware is asked, so a crash while setting the default cannot repeat at every launch.
    static std::optional<std::string> restoreAfterCrash(const std::filesystem::path& path, const Devices& devices);
};

} // namespace velmot
