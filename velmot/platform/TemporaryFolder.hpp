#pragma once

#include <filesystem>

namespace velmot::platform {

// The per-user folder for temporary files opened by name (<system temporary folder>/velmot-<uid>,
// 0700): other users of the machine can neither see into it nor plant anything in it. Made when
// missing. Throws filesystem_error when it cannot be made or is not this user's own.
std::filesystem::path userTemporaryFolder();

} // namespace velmot::platform
