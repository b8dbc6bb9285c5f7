#pragma once

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/UserDefaults.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmot::platform::posix {

// The standard user defaults as an XML property list, read once and again only when the file has
// changed (its stamp differs), and replaced whole, owner-only and atomically, at every change.
// Values and keys are held as the file is written (PropertyList::asWritten), so that a change
// stands over a key another writer left that is the same once written. A
// file that does not read counts as empty; the next change first moves it aside to its dated
// ".bad-" name and logs it (or, when it cannot be moved, logs that once for that version of the
// file and reason, and changes nothing in it). A failed write leaves the file as it was, and is
// logged once until a write succeeds. A change the file did not take still holds for this process,
// as the system's defaults hold it, over what the file says, and the next write that succeeds
// carries it. Any thread.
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
        // Whether the same version of the file would read the same again: not after a failure to
        // open or read it, which a changed mode or a passing fault may end without a new stamp.
        bool lasting = true;
    };
    // What the file holds now: what it held at the last read or write while its stamp is the same.
    const Stored& current();
    Stored read() const;
    // Moves the file that does not read to its dated name, with a log line; false when it stays.
    bool setAside(const std::string& reason);

    std::filesystem::path file_;
    std::mutex mutex_;
    // The version of the file `stored_` holds, nothing when it is missing; no stored_ before the
    // first read.
    std::optional<PrivateFile::Stamp> stamp_;
    std::optional<Stored> stored_;
    // The version and reason last logged as not set aside, so that it is said once.
    std::optional<std::pair<std::optional<PrivateFile::Stamp>, std::string>> stuck_;
    // Changes the file has not taken, by key as written; an absent value is a removal.
    PropertyDict unwritten_;
    // A write failed and was logged; nothing more is said until one succeeds.
    bool writeFailed_ = false;
};

} // namespace velmot::platform::posix
