#pragma once

#include "velmot/platform/UserDefaults.hpp"

#include <filesystem>
#include <mutex>

namespace velmot::platform::posix {

// The standard user defaults as an XML property list, read afresh at every call and replaced
// whole, owner-only and atomically, at every change. A file that does not read counts as empty
// and is replaced at the next change; a failed write leaves the file as it was. Any thread.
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
    PropertyDict read() const;

    std::filesystem::path file_;
    std::mutex mutex_;
};

} // namespace velmot::platform::posix
