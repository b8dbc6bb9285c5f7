// The user-defaults file, rewritten whole at every change: whatever list it held, a change to one
// key keeps every other key's value as pugixml's own tree holds it, in the reading and in the file
// written.
#include "FuzzSupport.hpp"
#include "PropertyListTree.hpp"
#include "platform/XmlKept.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include <fstream>

using namespace velmot;
using platform::PropertyValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto file = fuzz::scratch() / "com.velmot.Velmot.plist";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto before = fuzz::propertyListTreeDict(text);

    platform::posix::PlistUserDefaults defaults(file);
    const std::string key = "velmot.fuzz.changed";
    const PropertyValue changed(std::string("changed"));
    defaults.set(key, changed);
    // What becomes of a file that is no dictionary is the reader's own matter.
    if (!before)
        return 0;
    fuzz::check(fuzz::sameValue(defaults.get(key), changed), "the change is read back");
    auto written = fuzz::propertyListTreeDict(PrivateFile::read(file));
    fuzz::check(written.has_value(), "the file written is a list");
    fuzz::check(fuzz::sameValue(written->at(key), changed), "the change is written");
    // What XML 1.0 cannot hold is left out of the file.
    auto kept = fuzz::keptByXml(PropertyValue(*before));
    for (const auto& [name, value] : *kept.get<platform::PropertyDict>()) {
        if (name == key)
            continue;
        fuzz::check(fuzz::sameValue(defaults.get(name), value), "a change keeps every other value");
        auto found = written->find(name);
        fuzz::check(found != written->end() && fuzz::sameValue(found->second, value), "a change writes every other value");
    }
    return 0;
}
