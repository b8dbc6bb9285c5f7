/*
 * Looks up the key for oMLX requests and keeps the typed one in the keychain. typed() and store()
 * meet at one item, named by service() and kAccount, so a changed service variable points both at
 * another item. localSettings() lets fromSettings() run only for a loopback server, and source()
 * tries the typed key before it. A key that can't be read counts as no key, while a refused write
 * throws Refused.
 */
#include "velmot/models/OMLXKey.hpp"

#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace velmot::OMLXKey {

namespace fs = std::filesystem;
namespace Environment = platform::Environment;
using platform::KeychainStatus;
namespace Status = platform::KeychainStatusCode;

namespace {

constexpr std::string_view kDefaultService = "com.velmot.Velmot.omlx";
constexpr std::string_view kServiceVariable = "VELMOT_OMLX_SERVICE";
constexpr std::string_view kSettingsVariable = "VELMOT_OMLX_SETTINGS";

std::string describe(KeychainStatus status, const platform::Keychain& keychain)
{
    auto words = keychain.messageFor(status);
    return "The keychain refused the oMLX key: " + (words ? *words : "error " + std::to_string(status));
}

} // namespace

Refused::Refused(KeychainStatus status, const platform::Keychain& keychain)
    : Error(describe(status, keychain))
    , status_(status)
{
}

std::string service() { return Environment::get(std::string(kServiceVariable)).value_or(std::string(kDefaultService)); }

std::optional<std::string> typed(platform::Keychain& keychain)
{
    std::string data;
    if (keychain.copyPassword(service(), kAccount, &data) != Status::success)
        return std::nullopt;
    // Unusable data counts as no key, so source() goes on to the settings file.
    if (data.empty() || data.size() > INT32_MAX || !unicode::isValidUtf8(data))
        return std::nullopt;
    return data;
}

void store(platform::Keychain& keychain, std::optional<std::string_view> key)
{
    std::string name = service();
    if (key && !key->empty()) {
        KeychainStatus status = keychain.updatePassword(name, kAccount, *key, platform::Accessible::afterFirstUnlock);
        // Only a missing item leads to an add; any other failed update keeps its status and is
        // thrown below.
        if (status == Status::itemNotFound)
            status = keychain.addPassword(name, kAccount, *key, platform::Accessible::afterFirstUnlock);
        if (status != Status::success)
            throw Refused(status, keychain);
        // Without this return the key just stored would be deleted below.
        return;
    }
    KeychainStatus status = keychain.deletePassword(name, kAccount);
    if (status != Status::success && status != Status::itemNotFound)
        throw Refused(status, keychain);
}

fs::path settingsURL()
{
    auto configured = Environment::get(std::string(kSettingsVariable));
    if (!configured || configured->empty())
        return Environment::home() / ".omlx" / "settings.json";
    std::string_view text = *configured;
    if (text == "~")
        return Environment::home();
    // Both characters go: "~/a/s.json" leaves "a/s.json". A remaining leading slash would make the
    // path absolute, and joining it would drop the home folder. "~name/s.json" is not expanded.
    if (text.starts_with("~/"))
        return Environment::home() / fs::path(text.substr(2));
    return fs::path(text);
}

std::optional<std::string> fromSettings()
{
    std::string text;
    try {
        text = PrivateFile::read(settingsURL());
    } catch (const Error&) {
        return std::nullopt;
    }
    auto settings = platform::parseJson(text);
    if (!settings.is_object())
        return std::nullopt;
    auto auth = settings.find("auth");
    if (auth == settings.end() || !auth->is_object())
        return std::nullopt;
    auto key = auth->find("api_key");
    // is_string() has to come before get_ref(), which throws on another type.
    if (key == auth->end() || !key->is_string() || key->get_ref<const std::string&>().empty())
        return std::nullopt;
    return key->get<std::string>();
}

std::optional<std::string> localSettings()
{
    auto server = OMLX::currentServer();
    // Checked before the file is opened, so oMLX's own key is never read for a remote server.
    if (!server.host || server.host->empty() || !OMLX::isLoopback(*server.host))
        return std::nullopt;
    return fromSettings();
}

Source source(platform::Keychain& keychain)
{
    if (typed(keychain))
        return Source::typed;
    if (localSettings())
        return Source::omlxSettings;
    return Source::none;
}

} // namespace velmot::OMLXKey
