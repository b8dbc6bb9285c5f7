#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Keychain.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The API key that goes with oMLX requests as a bearer token: the one the user typed (kept in the
// keychain), else the one oMLX keeps in its own settings file, but only for a server on this
// machine. Everything is read again at every call. Any thread.
namespace OMLXKey {

    enum class Source { typed, omlxSettings, none };

    // A keychain write or delete that failed, with the keychain's words for it.
    class Refused : public Error {
    public:
        Refused(platform::KeychainStatus status, const platform::Keychain& keychain);
        platform::KeychainStatus status() const { return status_; }

    private:
        platform::KeychainStatus status_;
    };

    // The keychain item of the typed key is (service(), kAccount).
    inline constexpr std::string_view kAccount = "api-key";

    // $VELMOT_OMLX_SERVICE whenever it is set (even empty), else "com.velmot.Velmot.omlx".
    std::string service();

    // The typed key: the item's data when it reads and is non-empty UTF-8; a refused search is
    // no key. Not trimmed.
    std::optional<std::string> typed(platform::Keychain& keychain);

    // Stores a non-empty key exactly as given (update, else add), or deletes the item for no key
    // or an empty one (a missing item is fine). Throws Refused for any other keychain status.
    void store(platform::Keychain& keychain, std::optional<std::string_view> key);

    // $VELMOT_OMLX_SETTINGS when set and not empty (a leading ~ is the home folder), else
    // ~/.omlx/settings.json. Velmot only reads this file.
    std::filesystem::path settingsURL();

    // auth → api_key of oMLX's settings file when it is a non-empty string; nothing otherwise.
    std::optional<std::string> fromSettings();

    // fromSettings() while the current server (omlx_host, else the default) is this machine.
    std::optional<std::string> localSettings();

    // Where the key in use comes from, in the order the request takes it.
    Source source(platform::Keychain& keychain);

} // namespace OMLXKey

} // namespace velmot
