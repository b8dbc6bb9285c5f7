#pragma once

#include <filesystem>

namespace velmot::platform {

// The per-user folder for temporary files opened by name: other users of the machine can neither
// see into it nor plant anything in it. Throws when it cannot be made or is not ours.
std::filesystem::path userTemporaryFolder();

} // namespace velmot::platform
