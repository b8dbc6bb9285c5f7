// A bundle's Info.plist as an archive or another program may leave it, read by the process's
// bundle (its information list, a key of it) and by the look at another bundle's identifier.
// Whatever it holds: a list that is a dictionary by pugixml's own tree is the information list,
// value for value (any other leaves the built-in list), each key reads as that dictionary holds
// it, and the identifier is its CFBundleIdentifier when that is a string, else nothing.
#include "FuzzSupport.hpp"
#include "PropertyListTree.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"

#include <fstream>

using namespace velmot;
using platform::PropertyDict;
using platform::PropertyValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto bundle = fuzz::scratch() / "Other.app";
    static const auto executable = bundle / "Contents/MacOS/velmot";
    static const bool made = [] {
        std::filesystem::create_directories(executable.parent_path());
        return true;
    }();
    (void)made;
    auto text = fuzz::bytes(data, size);
    {
        std::ofstream out(bundle / "Contents/Info.plist", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto tree = fuzz::propertyListTreeDict(text);

    platform::posix::ProcessBundle process(executable);
    const PropertyDict& expected = tree ? *tree : platform::builtInInfo();
    fuzz::check(fuzz::sameValue(PropertyValue(process.infoDictionary()), PropertyValue(expected)),
        "the information list is the dictionary the file holds");
    for (const char* key : { "CFBundleVersion", "CFBundleIdentifier", "VelmotUpdateFeedURL", "" }) {
        auto found = expected.find(key);
        fuzz::check(fuzz::sameValue(process.info(key), found == expected.end() ? PropertyValue() : found->second),
            "a key reads as the list holds it");
    }

    std::optional<std::string> identifier;
    if (tree)
        if (auto found = tree->find("CFBundleIdentifier"); found != tree->end())
            if (const auto* name = found->second.get<std::string>())
                identifier = *name;
    fuzz::check(process.identifierOfBundleAt(bundle) == identifier, "the identifier is the list's string");
    return 0;
}
