#pragma once

#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Error.hpp"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velmot {

namespace platform {
    class Clock;
}

// The one JSON settings file. Every reader reads the file afresh: no cache, no change
// notification, so a hand edit is seen at the next read. A file that exists but is not a JSON
// object is never written over: readers fall back to defaults, writers throw Config::Unreadable,
// and a dated copy of the broken file is kept beside it. Any thread; writers of this program run
// on the main sequence, and two racing writers each replace the whole file (the later wins).
namespace Config {

    // Thrown by writers when the file exists but does not read as a JSON object.
    class Unreadable : public Error {
    public:
        explicit Unreadable(const std::filesystem::path& settingsPath);
        // For a file whose bytes cannot be read at all: says why (readProblem()).
        Unreadable(const std::filesystem::path& settingsPath, const std::string& problem);
    };

    // Thrown by writers when the file nests arrays and objects more than 128 levels deep: no
    // setting needs that, and such a file is left as it is rather than walked.
    class TooDeep : public Error {
    public:
        explicit TooDeep(const std::filesystem::path& settingsPath);
    };

    // $VELMOT_CONFIG when set and not empty (a leading ~ is the home folder), else
    // ~/.config/velmot/config.json. Computed at every call.
    std::filesystem::path path();

    // The file's top-level object; empty for a blank file; nothing for a missing, unreadable or
    // broken one (a broken one warns on standard error once per modification time).
    std::optional<nlohmann::json> load();
    // What a writer starts from: empty without a file, else the parsed object. A file that does
    // not read is set aside and Unreadable thrown; one nested too deep throws TooDeep.
    nlohmann::json current();
    // True when the file exists and does not read; it is then set aside.
    bool isUnreadable();
    // Why the bytes of the file cannot be read although something is there ("not a regular
    // file", "larger than 1 MB", or the system's text of the error); nothing when they can be
    // read or nothing is there.
    std::optional<std::string> readProblem();

    // Getters never throw; each reads the file, and a value nested more than 128 levels deep
    // reads as absent. (double and bool are spelt out: C++ keywords.)
    std::optional<std::string> stringValue(std::string_view key); // non-empty strings only
    std::optional<double> doubleValue(std::string_view key); // integers and reals
    std::optional<bool> boolValue(std::string_view key);
    std::optional<Hotkey> hotkey(); // the stored key as Hotkey::fromStored reads it
    // The trimmed stop phrase; nothing when it is switched off (stored blank); "over and out"
    // when the key is absent, not a string, or the file does not read.
    std::optional<std::string> stopPhrase();

    // Typed reads of the keys in SettingsKey.
    bool value(const FlagSetting& setting);
    double value(const NumberSetting& setting);
    std::optional<double> number(const NumberSetting& setting); // stored and admitted, or nothing
    Hotkey value(const HotkeySetting& setting);

    // Writes one key, keeping every other key as it was. Throws Unreadable or TooDeep (the file
    // untouched), Error for a value that cannot be written, or the file helper's error.
    void set(std::string_view key, nlohmann::json value);
    // Deletes the keys; writes only when one of them was there.
    void remove(std::initializer_list<std::string_view> keys);
    void remove(std::span<const std::string_view> keys);
    // Removes the retired keys (SettingsKey::retired) at launch. Never throws: a file that does not
    // read stays as it is, and without a file none is made.
    void dropRetired();

    // The bytes the file is written as: pretty-printed, keys sorted, "key" : value, slashes
    // escaped, whole numbers without a fraction, no final line feed. Throws Error for a value
    // that cannot be written (not finite, ill-formed UTF-8, nested more than 128 levels).
    std::string writtenForm(const nlohmann::json& value);

    // Where a set-aside copy of `file` made at `at` goes: beside it, named file + ".bad-" +
    // the local "yyyy-MM-dd-HHmmss". Shared with other state files.
    std::filesystem::path badCopy(const std::filesystem::path& file, std::chrono::system_clock::time_point at);
    std::filesystem::path badCopy(
        const std::filesystem::path& file, std::chrono::system_clock::time_point at, const icu::TimeZone& zone);
    // The same for a copy made now (the time and zone of the clock given to useClock).
    std::filesystem::path badCopy(const std::filesystem::path& file);
    // Keeps the three newest set-aside copies of `file` (the names that sort last).
    void pruneBadCopies(const std::filesystem::path& file);

    // The clock whose wall time and local zone date set-aside copies; null means the machine's.
    // The clock must outlive its use here: set it back to null before it goes.
    void useClock(const platform::Clock* clock);

} // namespace Config

} // namespace velmot
