/*
 * Tells whether the app's bundle sits in a temporary place and supplies the alert that asks to
 * move it.
 */
#include "velmot/lifecycle/AppLocation.hpp"

namespace velmot {

namespace fs = std::filesystem;

AppLocation::AppLocation(const platform::Bundle& bundle, const platform::FileSystem& files)
    : bundle_(bundle)
    , files_(files)
{
}

bool AppLocation::isTemporary()
{
    // The optional keeps "not asked yet" apart from a kept false.
    if (!temporary_)
        temporary_ = isTemporary(bundle_.bundlePath(), files_);
    return *temporary_;
}

bool AppLocation::isTemporary(const fs::path& bundlePath, const platform::FileSystem& files)
{
    if (bundlePath.extension() != ".app")
        return false;
    if (files.isReadOnlyVolume(bundlePath))
        return true;
    // The slashes on both sides match a whole folder name, not the end or start of a longer one.
    return bundlePath.string().find("/AppTranslocation/") != std::string::npos;
}

platform::AlertSpec AppLocation::alert()
{
    // "Keep Running" must stay second: kKeepRunning is 1, its place counted from 0.
    return {
        "Move Velmot to Applications first",
        "Velmot is running from its disk image, so it cannot update itself or open when you log in.\n"
        "\n"
        "1. Quit Velmot.\n"
        "2. In the disk image's window, drag Velmot onto the Applications folder.\n"
        "3. Eject the disk image, then open Velmot from Applications.",
        { "Quit Velmot", "Keep Running" },
    };
}

} // namespace velmot
