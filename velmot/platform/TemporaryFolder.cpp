/*
 * Puts the per-user folder below the system's temporary folder and checks at each call that it is
 * private.
 */
#include "velmot/platform/TemporaryFolder.hpp"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::platform {

namespace fs = std::filesystem;

fs::path userTemporaryFolder()
{
    // lstat judges a symbolic link at this name as a link, so it is refused; a mode such as 0750
    // fails too.
    fs::path folder = fs::temp_directory_path() / ("velmot-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::getuid()
        || (facts.st_mode & 0077) != 0)
        throw fs::filesystem_error("not a private folder", folder, std::make_error_code(std::errc::permission_denied));
    return folder;
}

} // namespace velmot::platform
