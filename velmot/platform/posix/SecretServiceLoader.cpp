#include "velmot/platform/posix/LibraryBeside.hpp"
#include "velmot/platform/posix/SecretService.hpp"

namespace velmot::platform {

namespace {

// libsecret and GLib's bus live there, so that a command that keeps no password does not load them.
using Entry = void (*)(std::unique_ptr<Keychain>*, const std::stop_token*);

} // namespace

std::unique_ptr<Keychain> secretServiceKeychain(std::stop_token stop)
{
    static const auto entry = reinterpret_cast<Entry>(entryBesideExecutable(std::string(kSecretsLibrary), "velmot_secretServiceKeychain"));
    std::unique_ptr<Keychain> keychain;
    if (entry)
        entry(&keychain, &stop);
    return keychain;
}

} // namespace velmot::platform
