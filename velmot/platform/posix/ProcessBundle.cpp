#include "velmot/platform/posix/ProcessBundle.hpp"

#include "velmot/platform/PrivateFile.hpp"

namespace velmot::platform::posix {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> ownExecutable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

// The bundle's Info.plist when it reads as a dictionary, else the built-in list.
PropertyDict infoOf(const fs::path& bundle)
{
    if (bundle.extension() != ".app")
        return builtInInfo();
    // An Info.plist that does not read: the built-in facts stand.
    auto list = readPlistDictionary(infoListOf(bundle), PrivateFile::Limit::document);
    return list ? list.take() : builtInInfo();
}

} // namespace

ProcessBundle::ProcessBundle()
    : ProcessBundle(ownExecutable())
{
}

ProcessBundle::ProcessBundle(std::optional<fs::path> executable)
    : executable_(std::move(executable))
{
    std::error_code error;
    bundlePath_ = executable_ ? bundlePathOf(*executable_) : fs::current_path(error);
    info_ = infoOf(bundlePath_);
}

PropertyValue ProcessBundle::info(std::string_view key) const
{
    return valueAt(info_, key);
}

} // namespace velmot::platform::posix
