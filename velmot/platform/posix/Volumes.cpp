/*
 * Reads the mount flags of the filesystem holding a path through statvfs and tests the read-only
 * bit.
 */
#include "velmot/platform/posix/Volumes.hpp"

#include <sys/statvfs.h>

namespace velmot::platform {

bool isReadOnlyVolume(const std::filesystem::path& path)
{
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0)
        return false;
    return (facts.f_flag & ST_RDONLY) != 0;
}

} // namespace velmot::platform
