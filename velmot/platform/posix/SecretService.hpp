#pragma once

#include "velmot/platform/Keychain.hpp"

#include <memory>
#include <stop_token>

namespace velmot::platform {

// The desktop's Secret Service (through libsecret) as a keychain, when one owns its name on the
// running session bus, or the bus can start it, and it answers a search; nothing otherwise. Call
// it only when a session bus exists: GLib would otherwise try to start one. The question takes a few
// seconds at most, and ends at `stop`.
std::unique_ptr<Keychain> secretServiceKeychain(std::stop_token stop = {});

} // namespace velmot::platform
