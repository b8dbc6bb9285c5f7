#include "velmot/selftest/kit/ScratchFolder.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Uuid.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace velmot {

namespace {

// The folder the library looks at first, as it looks for it.
std::string temporaryFolderName()
{
    for (const char* variable : { "TMPDIR", "TMP", "TEMP", "TEMPDIR" })
        if (auto value = platform::Environment::get(variable); value && !value->empty())
            return *value;
    return "/tmp";
}

// The temporary folder, with a sentence of our own when it cannot be used (TMPDIR names nothing,
// or a file): the library's own text does not name the folder.
std::filesystem::path temporaryFolder()
{
    try {
        return std::filesystem::temp_directory_path();
    } catch (const std::filesystem::filesystem_error& error) {
        throw PosixError("can't use the temporary folder " + temporaryFolderName(), error.code().value());
    }
}

} // namespace

std::filesystem::path scratchPath(std::string_view prefix)
{
    // Not checked here: the writer that makes the folder says what is wrong with the place.
    return (std::filesystem::path(temporaryFolderName()) / (std::string(prefix) + uuidString())).lexically_normal();
}

ScratchFolder::ScratchFolder(std::string_view prefix)
    : path_(temporaryFolder() / (std::string(prefix) + uuidString()))
{
    auto fail = [&](int code) {
        throw PosixError("can't make the scratch folder " + path_.string(), code);
    };
    if (auto code = platform::FileFaults::check(path_, platform::FileOp::create))
        fail(*code);
    // Made here, exclusively and owner-only, so that no one else can have placed files in it.
    if (::mkdir(path_.c_str(), 0700) != 0)
        fail(errno);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace velmot
