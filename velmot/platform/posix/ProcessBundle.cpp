#include "velmot/platform/posix/ProcessBundle.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"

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
    try {
        auto list = PropertyList::parse(PrivateFile::read(bundle / "Contents" / "Info.plist", PrivateFile::Limit::document));
        if (list)
            if (const auto* dict = list->get<PropertyDict>())
                return *dict;
    } catch (const std::exception&) {
        // An Info.plist that does not read: the built-in facts stand.
    }
    return builtInInfo();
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
    auto found = info_.find(std::string(key));
    return found == info_.end() ? PropertyValue() : found->second;
}

} // namespace velmot::platform::posix
