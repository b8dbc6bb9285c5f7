#pragma once

#include "velmot/platform/Keychain.hpp"

#include <memory>

namespace velmot::platform {

// The keychain of the running program: the desktop's Secret Service (through libsecret) when one
// answers on a session bus that is already there, otherwise passwords held in memory for the life
// of the process, and the keychain's storage() says so. Nothing is ever written to a file. Asks
// the bus once, on a thread of its own from the call on, and each use of the keychain waits for
// that answer (a few seconds at most); no bus is started for the question.
std::unique_ptr<Keychain> makeSystemKeychain();

} // namespace velmot::platform
