#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmot::platform {

// The entry point `entry` of the library `file` in the executable's own folder, loaded for the
// life of the process; nothing, after one log line that says why, when either is missing. For the
// libraries the executable loads only when a command needs them. Any thread.
inline constexpr std::string_view kNetworkLibrary = "libvelmot_network.so";
inline constexpr std::string_view kSecretsLibrary = "libvelmot_secrets.so";
inline constexpr std::string_view kQtLibrary = "libvelmot_qt.so";
// Every library the executable loads from its own folder: a copy of it needs them beside it.
inline constexpr std::array<std::string_view, 3> kLibrariesBeside = { kNetworkLibrary, kSecretsLibrary, kQtLibrary };

void* entryBesideExecutable(const std::string& file, const char* entry);

} // namespace velmot::platform
