/*
 * Picks the simulator's state folder from the environment and can create it; an empty variable
 * counts as unset.
 */
#include "velmot/platform/sim/SimStateFolder.hpp"

#include "velmot/platform/Environment.hpp"

namespace velmot::platform::sim {

namespace fs = std::filesystem;

fs::path simStateFolder()
{
    if (auto chosen = Environment::get("VELMOT_SIM_DIR"); chosen && !chosen->empty())
        return *chosen;
    auto state = Environment::get("XDG_STATE_HOME");
    fs::path base = state && !state->empty() ? fs::path(*state) : Environment::home() / ".local/state";
    return base / "velmot-sim";
}

fs::path ensureSimStateFolder()
{
    fs::path folder = simStateFolder();
    fs::create_directories(folder);
    // Set on every call, not just on creation, so a folder whose mode was loosened becomes
    // owner-only again.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

} // namespace velmot::platform::sim
