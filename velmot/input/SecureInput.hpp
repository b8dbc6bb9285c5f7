#pragma once

#include "velmot/platform/SessionState.hpp"
#include "velmot/platform/Workspace.hpp"

#include <optional>
#include <string>

namespace velmot {

// Who holds secure keyboard input (typically a password field left focused). While anyone does,
// the event tap hears no key and synthetic typing is refused. Main sequence only.
namespace SecureInput {

    // The holder's pid from the session dictionary; nothing when the dictionary is missing, the
    // key is absent, not an integer, or 0.
    std::optional<platform::Pid> holderPID(const platform::SessionState& session);

    // The holder's localised name, else its bundle identifier, else "pid <n>"; nothing when
    // nobody holds secure input.
    std::optional<std::string> holderName(const platform::SessionState& session, platform::Workspace& workspace);

} // namespace SecureInput

} // namespace velmot
