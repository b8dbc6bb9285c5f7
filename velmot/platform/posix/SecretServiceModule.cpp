#include "velmot/platform/posix/SecretService.hpp"

// The one entry point of the Secret Service library, which the executable loads when it first
// needs its keychain and a session bus exists.
extern "C" __attribute__((visibility("default"))) void velmot_secretServiceKeychain(
    std::unique_ptr<velmot::platform::Keychain>* keychain, const std::stop_token* stop)
{
    *keychain = velmot::platform::secretServiceKeychain(*stop);
}
