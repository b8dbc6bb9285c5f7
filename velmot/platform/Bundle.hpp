#pragma once

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {

// The identifier the program's bundle always has.
inline constexpr std::string_view kBundleIdentifier = "com.velmot.Velmot";

// Facts about the running program's own bundle. Any thread.
class Bundle {
public:
    virtual ~Bundle() = default;
    // The identifier of the information list.
    virtual std::optional<std::string> identifier() const = 0;
    // X.app for an executable inside X.app/Contents/MacOS, else the folder holding the executable.
    virtual std::filesystem::path bundlePath() const = 0;
    virtual std::optional<std::filesystem::path> executablePath() const = 0;
    // A key of the information list (CFBundleVersion ...); absent when the list lacks it.
    virtual PropertyValue info(std::string_view key) const = 0;
    // The whole information list.
    virtual PropertyDict infoDictionary() const = 0;
    // The identifier in the information list of the bundle at `bundle` (its Contents/Info.plist);
    // nothing for a folder that is not a bundle or a list without a string identifier.
    virtual std::optional<std::string> identifierOfBundleAt(const std::filesystem::path& bundle) const;
};

// The bundle an executable at `executable` belongs to, by the rule above.
std::filesystem::path bundlePathOf(const std::filesystem::path& executable);

// The information list built into the executable, for a program that runs outside an app bundle.
const PropertyDict& builtInInfo();

// Why a property list file gave no dictionary.
struct PlistReadFailure {
    enum class Kind {
        unreadable, // the file could not be read (missing, not a regular file, past the limit ...)
        notADictionary, // it read, but is no property list whose root is a dictionary
    };
    Kind kind;
    std::string why; // in a few words
};

// The dictionary of the property list file `file`, read as PrivateFile::read reads it (`limit`,
// `links`). Never throws.
Result<PropertyDict, PlistReadFailure> readPlistDictionary(const std::filesystem::path& file, PrivateFile::Limit limit,
    PrivateFile::Links links = PrivateFile::Links::follow);

// Where the bundle at `bundle` keeps its information list: Contents/Info.plist.
std::filesystem::path infoListOf(const std::filesystem::path& bundle);

// The value of the bundle at `bundle` for `key` in its information list, as T: nothing when the
// list cannot be read, lacks the key or holds another type there. Never throws.
template <class T>
std::optional<T> bundleInfo(const std::filesystem::path& bundle, std::string_view key, PrivateFile::Limit limit,
    PrivateFile::Links links = PrivateFile::Links::follow)
{
    auto list = readPlistDictionary(infoListOf(bundle), limit, links);
    return list ? valueOf<T>(*list, key) : std::nullopt;
}

} // namespace velmot::platform
