#pragma once

#include "velmot/platform/Keychain.hpp"

#include <memory>

namespace velmot::platform {

// The desktop's Secret Service (through libsecret) as a keychain, when one owns its name on the
// running session bus, or the bus can start it, and it answers a search; nothing otherwise. Call
// it only when a session bus exists: GLib would otherwise try to start one.
std::unique_ptr<Keychain> secretServiceKeychain();

} // namespace velmot::platform
