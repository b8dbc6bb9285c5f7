#pragma once

#include <filesystem>

namespace velmot::platform {

// Whether the volume holding `path` is mounted read-only; a volume that cannot be asked counts as
// writable.
bool isReadOnlyVolume(const std::filesystem::path& path);

} // namespace velmot::platform
