#pragma once

#include "BuildPaths.hpp"
#include "velmot/platform/posix/LibraryBeside.hpp"

#include <filesystem>
#include <string>

namespace velmot::test {

// Places `from` at `to` as a hard link, or a copy where the file system refuses one; whatever was
// at `to` goes.
inline void placeFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::remove(to);
    std::error_code linked;
    std::filesystem::create_hard_link(from, to, linked);
    if (linked)
        std::filesystem::copy_file(from, to);
}

// The built executable at `executable`, with the libraries it loads from its own folder beside it,
// as an installed copy has them.
inline void placeProgram(const std::filesystem::path& executable)
{
    placeFile(VELMOT_BINARY, executable);
    for (auto library : platform::kLibrariesBeside)
        placeFile(std::filesystem::path(VELMOT_BUILD_DIR) / library, executable.parent_path() / library);
}

} // namespace velmot::test
