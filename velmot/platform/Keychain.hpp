#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

// Keychain statuses, with the system's numbers.
using KeychainStatus = int32_t;
namespace KeychainStatusCode {
    inline constexpr KeychainStatus success = 0;
    inline constexpr KeychainStatus notAvailable = -25291; // no keychain to ask
    inline constexpr KeychainStatus duplicateItem = -25299;
    inline constexpr KeychainStatus itemNotFound = -25300;
    inline constexpr KeychainStatus interactionNotAllowed = -25308; // locked, and no one may be asked to unlock it
}

// When a stored password may be read.
enum class Accessible { afterFirstUnlock };

// Where passwords go: the desktop's Secret Service, or this process's memory only (lost at exit).
enum class KeychainStorage { secretService, memoryOnly };

// Generic passwords, named by service and account. Passwords never go to a file in the clear.
// Any thread; every call is synchronous.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Fills `data` with the stored password; itemNotFound when there is none.
    virtual KeychainStatus copyPassword(std::string_view service, std::string_view account, std::string* data) = 0;
    // Replaces the password of an existing item; itemNotFound when there is none.
    virtual KeychainStatus updatePassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible)
        = 0;
    // Adds an item; duplicateItem when there is one already.
    virtual KeychainStatus addPassword(
        std::string_view service, std::string_view account, std::string_view data, Accessible accessible)
        = 0;
    virtual KeychainStatus deletePassword(std::string_view service, std::string_view account) = 0;

    // The keychain's own sentence for a status; nothing for a status it has no words for.
    virtual std::optional<std::string> messageFor(KeychainStatus status) const = 0;

    virtual KeychainStorage storage() const = 0;

    // The DER data of every certificate of the keychains, in a stable order (public data). The
    // same store for every keychain of the machine.
    std::vector<std::string> certificatesDer() const;
};

// Our sentence for each status a keychain of this program gives; nothing for any other.
std::optional<std::string> keychainMessage(KeychainStatus status);

// What to tell a person when passwords are kept in memory only.
inline constexpr std::string_view kMemoryOnlyNotice = "No Secret Service answers on this desktop, so passwords are "
                                                      "kept in memory only and are forgotten when Velmot quits.";

} // namespace velmot::platform
