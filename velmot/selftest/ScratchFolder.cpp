#include "velmot/selftest/ScratchFolder.hpp"

#include "velmot/core/Error.hpp"
#include "velmot/core/Uuid.hpp"
#include "velmot/platform/FileFaults.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace velmot {

ScratchFolder::ScratchFolder(std::string_view prefix)
    : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + uuidString()))
{
    if (auto code = platform::FileFaults::check(path_, platform::FileOp::create))
        throw PosixError("mkdir " + path_.string(), *code);
    // Made here, exclusively and owner-only, so that no one else can have placed files in it.
    if (::mkdir(path_.c_str(), 0700) != 0)
        throw PosixError("mkdir " + path_.string(), errno);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace velmot
