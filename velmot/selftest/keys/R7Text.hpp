#pragma once

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/Checks.hpp"

#include <filesystem>
#include <memory>

namespace velmot::platform {
class FileSystem;
class HttpTransport;
class Pasteboards;
class Keychain;
class ToolRunner;
}

// The round-seven checks one by one, so that a test can hand each the machine it needs (a file
// system that cannot answer, a keychain of its own). Each runs on the main thread and restores
// what it changed before it returns, also when it throws.
namespace velmot::r7 {

// The simulated machine the checks drive: clipboards, keyboard, clock and run loop of their own,
// on the caller's HOME; nothing of it reaches the person's clipboard.
using Machine = platform::sim::SimEnvironment;

// What a take leaves behind. The scratch clipboard is one of `boards`; the machine's clock runs
// the two-minute clear.
void clipboard(Checks&, platform::Pasteboards& boards, Machine&);
void recoveryClock(Checks&);
void recall(Checks&); // throws when the last transcript's scratch file cannot be aged, read or listed
void transcriptLog(Checks&); // throws when the scratch log cannot be written, read or removed
// Requests go out over `transport` (the real network one in the section) to two real servers on
// 127.0.0.1, and over the machine's shared session.
void redirects(Checks&, Machine&, std::shared_ptr<platform::HttpTransport> transport);
// `keychain` null: only the refusal's wording, and the skip line.
void omlxKey(Checks&, platform::Keychain* keychain, const platform::Keychain& words);
void keyDowns(Checks&, Machine&);

// What Velmot keeps on disk.
void modelMove(Checks&, Machine&); // throws when a scratch file cannot be made or removed
// Throws when a scratch file cannot be made or the copying tool cannot be started.
void modelOnDisk(Checks&, const platform::FileSystem& files, platform::ToolRunner& tools);
void downloadRecord(Checks&); // throws when a scratch file cannot be made
void unreadableConfig(Checks&); // throws when a scratch file cannot be made, read or listed
void vocabularyText(Checks&, Machine&); // throws when a scratch file cannot be made or read
void quitTimeUpdate(Checks&, Machine&);
void uninstallWaitsForTake(Checks&, Machine&);
void offlineOrUnreachable(Checks&);

// A machine of the section's own, on the caller's HOME.
platform::sim::SimOptions machineOptions();

} // namespace velmot::r7
