#pragma once

#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/selftest/kit/ScratchScopes.hpp"

namespace velmot::platform {
class FileSystem;
class ToolRunner;
}

// The checks of what Velmot keeps on disk, one by one, so that a test can hand each the machine
// it needs (a file system that cannot answer). Each runs on the main thread and restores what it
// changed before it returns, also when it throws.
namespace velmot::r7 {

void modelMove(Checks&, Machine&); // throws when a scratch file cannot be made or removed
// Throws when a scratch file cannot be made or the copying tool cannot be started.
void modelOnDisk(Checks&, const platform::FileSystem& files, platform::ToolRunner& tools);
void downloadRecord(Checks&); // throws when a scratch file cannot be made
void unreadableConfig(Checks&); // throws when a scratch file cannot be made, read or listed
void vocabularyText(Checks&, Machine&); // throws when a scratch file cannot be made or read
void quitTimeUpdate(Checks&, Machine&);
void uninstallWaitsForTake(Checks&, Machine&);
void offlineOrUnreachable(Checks&);

} // namespace velmot::r7
