/*
 * Works out which bundle an executable belongs to, reads information lists from disk, and holds
 * the list built into the program. A lookup in another bundle goes through bundleInfo, which joins
 * infoListOf and readPlistDictionary and then picks the value by type. Read errors arrive as
 * exceptions and leave as values, so callers of the lookup see an absent value.
 */
#include "velmot/platform/Bundle.hpp"

#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"

namespace velmot::platform {

namespace fs = std::filesystem;

// Compares names without touching the disk: /A/X.app/Contents/MacOS/x gives /A/X.app, while
// /A/X/Contents/MacOS/x lacks the extension and gives /A/X/Contents/MacOS.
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

std::optional<std::string> Bundle::identifierOfBundleAt(const fs::path& bundle) const
{
    return bundleInfo<std::string>(bundle, "CFBundleIdentifier", PrivateFile::Limit::state);
}

Result<PropertyDict, PlistReadFailure> readPlistDictionary(const fs::path& file, PrivateFile::Limit limit, PrivateFile::Links links)
{
    std::optional<PropertyValue> list;
    try {
        // Reading and parsing share the try block, so an exception from either becomes a failure
        // value.
        list = PropertyList::parse(PrivateFile::read(file, limit, links));
    } catch (const PosixError& error) {
        // PosixError has its own handler because readFailure words the reason with the limit that
        // applied.
        return failure(PlistReadFailure { PlistReadFailure::Kind::unreadable, PrivateFile::readFailure(error, limit) });
    } catch (const std::exception& error) {
        return failure(PlistReadFailure { PlistReadFailure::Kind::unreadable, error.what() });
    }
    // An empty `list` and a root of another type take the same way out, as notADictionary. The
    // dictionary is moved out of the local `list`, which ends here anyway.
    if (auto* dict = list ? std::get_if<PropertyDict>(&list->value) : nullptr)
        return std::move(*dict);
    return failure(PlistReadFailure { PlistReadFailure::Kind::notADictionary, "not a property list of a dictionary" });
}

fs::path infoListOf(const fs::path& bundle) { return bundle / "Contents" / "Info.plist"; }

const PropertyDict& builtInInfo()
{
    // Built once, on the first call, even when threads race for it; the reference handed out stays
    // valid until the program's static objects are destroyed.
    static const PropertyDict info = {
        { "CFBundleIdentifier", std::string(kBundleIdentifier) },
        { "CFBundleName", std::string("Velmot") },
        { "CFBundleExecutable", std::string("velmot") },
        { "CFBundleShortVersionString", std::string(VELMOT_VERSION) },
        { "CFBundleVersion", std::string(VELMOT_BUILD_NUMBER) },

        // The update framework's settings. The private key that signs releases is kept by
        // whoever publishes them, never here; tests and their bundles write their own feed and key.
        { std::string(UpdateSettings::kFeedURLKey), std::string("https://updates.velmot.invalid/appcast.xml") },
        { std::string(UpdateSettings::kPublicKeyKey), std::string("3KG/hTOujXa20eTMNK0Vg4NxlDfeF1YIC2FIdEWBWWY=") },
        { std::string(UpdateSettings::kRequireSignedFeedKey), true },
        { std::string(UpdateSettings::kCheckIntervalKey), int64_t { 86400 } },
        { std::string(UpdateSettings::kVerifyBeforeExtractionKey), true },
        { "CFBundleDisplayName", std::string("Velmot") },
        { "LSMinimumSystemVersion", std::string("26.0") },
        { "NSInputMonitoringUsageDescription",
            std::string("Velmot listens for the push-to-talk key so you can dictate in any app. It looks at other keys "
                        "only to tell a shortcut from dictation, and never stores or sends what you type.") },
        { "NSMicrophoneUsageDescription",
            std::string("Velmot uses the microphone while you dictate, and keeps it open briefly after so the next take "
                        "starts at once. Audio is not kept, and stays on this Mac unless you choose your own "
                        "transcription server.") },
    };
    return info;
}

} // namespace velmot::platform
