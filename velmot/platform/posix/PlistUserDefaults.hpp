#pragma once

#include "velmot/platform/UserDefaults.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velmot::platform::posix {

// The standard user defaults as an XML property list, read afresh at every call and replaced
// whole, owner-only and atomically, at every change. A file that does not read counts as empty;
// the next change first moves it aside to its dated ".bad-" name and logs it (or, when it cannot be
// moved, logs that and changes nothing). A failed write leaves the file as it was. Any thread.
class PlistUserDefaults final : public UserDefaults {
public:
    // ~/Library/Preferences/com.velmot.Velmot.plist
    static std::filesystem::path standardPath();

    explicit PlistUserDefaults(std::filesystem::path file = standardPath());

    PropertyValue get(std::string_view key) override;
    void set(std::string_view key, PropertyValue value) override;
    void remove(std::string_view key) override;
    // Deletes the file; a failure leaves it as it was, silently.
    void removePersistentDomain(std::string_view domain) override;

private:
    struct Stored {
        PropertyDict values;
        // Why a file that is there does not read; nothing when it read or is missing.
        std::optional<std::string> unreadable;
    };
    Stored read() const;
    // Moves the file that does not read to its dated name, with a log line; false when it stays.
    bool setAside(const std::string& reason) const;

    std::filesystem::path file_;
    std::mutex mutex_;
};

} // namespace velmot::platform::posix
