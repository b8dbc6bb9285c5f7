#pragma once

#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/selftest/kit/ScratchScopes.hpp"

#include <memory>

namespace velmot::platform {
class HttpTransport;
class Pasteboards;
class Keychain;
}

// The checks of what a take leaves behind, one by one, so that a test can hand each the machine
// it needs (a keychain of its own). Each runs on the main thread and restores what it changed
// before it returns, also when it throws.
namespace velmot::r7 {

// What a take leaves behind. The scratch clipboard is one of `boards`; the machine's clock runs
// the two-minute clear.
void clipboard(Checks&, platform::Pasteboards& boards, Machine&);
void recoveryClock(Checks&);
void recall(Checks&); // throws when the last transcript's scratch file cannot be aged, read or listed
void transcriptLog(Checks&); // throws when the scratch log cannot be written, read or removed
// Requests go out over `transport` (the real network one in the section) to two real servers on
// 127.0.0.1, and over the machine's shared session.
void redirects(Checks&, Machine&, std::shared_ptr<platform::HttpTransport> transport);
// `keychain` null: only the refusal's wording, and the skip line. A keychain that keeps passwords
// in memory only is named as such in one line before its rows.
void omlxKey(Checks&, platform::Keychain* keychain, const platform::Keychain& words);
void keyDowns(Checks&, Machine&);

} // namespace velmot::r7
