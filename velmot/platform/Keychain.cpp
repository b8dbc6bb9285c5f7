/*
 * Gives a fixed sentence for each keychain status it knows and nothing for the rest, so a caller
 * needs its own words for those. Success has a sentence too: getting a message does not mean
 * failure.
 */
#include "velmot/platform/Keychain.hpp"

namespace velmot::platform {

std::optional<std::string> keychainMessage(KeychainStatus status)
{
    switch (status) {
    case KeychainStatusCode::success:
        return "No error.";
    case KeychainStatusCode::notAvailable:
        return "No keychain is available to hold the item.";
    case KeychainStatusCode::duplicateItem:
        return "The keychain already holds an item with this name.";
    case KeychainStatusCode::itemNotFound:
        return "The keychain holds no such item.";
    case KeychainStatusCode::interactionNotAllowed:
        return "The keychain is locked, and it could not ask you to unlock it.";
    default:
        return std::nullopt;
    }
}

} // namespace velmot::platform
