/*
 * Names, fills and reads back the scratch places a check works in. Both kinds of folder take their
 * names from one prefix; they differ in who makes and removes them. The file helpers leave the
 * bytes to ScratchFiles and add folder creation, planned faults and errors that name the path.
 */
#include "velmot/selftest/kit/Scratch.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"

#include <cerrno>
#include <system_error>

namespace velmot::SelfTestScratch {

namespace fs = std::filesystem;

std::string prefix(std::string_view name) { return "velmot-r9-" + std::string(name) + "-"; }

fs::path scratch(std::string_view name)
{
    return scratchPath(prefix(name));
}

void withScratchConfig(std::string_view name, const std::function<void(const fs::path&)>& body)
{
    // The folder is declared before the variable, so on the way out the variable is put back first
    // and never names a folder already removed.
    const ScratchFolder folder(prefix(name));
    const platform::ScopedEnv config("VELMOT_CONFIG", (folder.path() / "config.json").string());
    body(folder.path());
}

void put(const fs::path& file, std::string_view text)
{
    const auto folder = file.parent_path();
    std::error_code error;
    // A planned fault replaces the real call, so both kinds of failure leave through the one throw
    // below.
    if (auto code = platform::FileFaults::check(folder, platform::FileOp::create))
        error.assign(*code, std::generic_category());
    else
        fs::create_directories(folder, error);
    if (error)
        throw PosixError("can't make the folder " + folder.string(), error.value());
    if (auto code = platform::FileFaults::check(file, platform::FileOp::write))
        throw PosixError("can't write " + file.string(), *code);
    ScratchFiles::write(file, text);
}

std::string readBack(const fs::path& file)
{
    auto bytes = ScratchFiles::read(file);
    if (!bytes)
        throw PosixError("can't read " + file.string(), ENOENT);
    return *bytes;
}

} // namespace velmot::SelfTestScratch
