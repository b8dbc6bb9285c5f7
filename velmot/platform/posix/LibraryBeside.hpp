#pragma once

#include <string>

namespace velmot::platform {

// The entry point `entry` of the library `file` in the executable's own folder, loaded for the
// life of the process; nothing, after one log line that says why, when either is missing. For the
// libraries the executable loads only when a command needs them. Any thread.
void* entryBesideExecutable(const std::string& file, const char* entry);

} // namespace velmot::platform
