#include "velmot/platform/Bundle.hpp"

namespace velmot::platform {

namespace fs = std::filesystem;

fs::path bundlePathOf(const fs::path& executable)
{
    fs::path folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        fs::path bundle = folder.parent_path().parent_path();
        if (bundle.extension() == ".app")
            return bundle;
    }
    return folder;
}

const PropertyDict& builtInInfo()
{
    static const PropertyDict info = {
        { "CFBundleIdentifier", std::string(kBundleIdentifier) },
        { "CFBundleName", std::string("Velmot") },
        { "CFBundleExecutable", std::string("velmot") },
        { "CFBundleShortVersionString", std::string(VELMOT_VERSION) },
        { "CFBundleVersion", std::string(VELMOT_VERSION) },
    };
    return info;
}

} // namespace velmot::platform
