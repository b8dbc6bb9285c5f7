// The user-defaults file, rewritten whole at every change: whatever list it held, a change to one
// key keeps every other key's value as it read it.
#include "FuzzSupport.hpp"
#include "platform/XmlKept.hpp"

#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include <fstream>

using namespace velmot;
using platform::PropertyDict;
using platform::PropertyValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto file = fuzz::scratch() / "com.velmot.Velmot.plist";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto list = PropertyList::parse(text);
    PropertyDict before;
    if (list)
        if (const auto* dict = list->get<PropertyDict>())
            before = *dict;

    platform::posix::PlistUserDefaults defaults(file);
    const std::string key = "velmot.fuzz.changed";
    defaults.set(key, std::string("changed"));
    auto kept = fuzz::keptByXml(before);
    for (const auto& [name, value] : *kept.get<PropertyDict>()) {
        if (name == key)
            continue;
        fuzz::check(defaults.get(name) == value, "a change keeps every other value");
    }
    fuzz::check(defaults.get(key) == PropertyValue(std::string("changed")), "the change is read back");
    return 0;
}
