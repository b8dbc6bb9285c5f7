#pragma once

#include <filesystem>

namespace velmot::platform::sim {

// Where the simulated system keeps state that outlives one process or is shared between processes
// (the general pasteboard, launchd jobs, keychain, the scenario): $VELMOT_SIM_DIR when set and not
// empty, else velmot-sim in the XDG state folder (${XDG_STATE_HOME:-$HOME/.local/state}). It
// lies outside every folder the program itself owns. Any thread.
std::filesystem::path simStateFolder();

// The folder, made when missing and kept owner-only (0700). Throws filesystem_error.
std::filesystem::path ensureSimStateFolder();

} // namespace velmot::platform::sim
