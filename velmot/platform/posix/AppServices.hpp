#pragma once

#include "velmot/platform/Http.hpp"
#include "velmot/platform/Keychain.hpp"

namespace velmot::platform {

// The network sessions and the keychain the commands of this process use: the real transport and
// the system keychain. Each is made on first use (the keychain asks the session bus then) and
// lives until the process ends. Any thread.
HttpSessionFactory& appHttp();
Keychain& appKeychain();

} // namespace velmot::platform
