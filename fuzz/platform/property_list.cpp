// An XML property list as another program (or a broken disk) may leave it: the user defaults and
// a bundle's Info.plist. Parsing never crashes and reads what pugixml's own tree holds (every
// element, every piece of its text, a date a date), and what it reads is written in a form that
// holds the same value by that tree (a CR a CR; what XML 1.0 cannot hold left out) and is written
// the same way again.
#include "FuzzSupport.hpp"
#include "PropertyListTree.hpp"
#include "platform/XmlKept.hpp"

#include "velmot/platform/PropertyList.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto value = PropertyList::parse(text);
    fuzz::check(fuzz::sameReading(value, fuzz::propertyListTree(text)), "a list reads as its tree holds it");
    if (!value)
        return 0;
    auto written = PropertyList::xml(*value);
    const std::optional<platform::PropertyValue> kept = fuzz::keptByXml(*value);
    fuzz::check(fuzz::sameReading(PropertyList::asWritten(*value), kept), "the value as written is the value kept");
    fuzz::check(fuzz::sameReading(fuzz::propertyListTree(written), kept), "a written list holds the value written");
    auto again = PropertyList::parse(written);
    fuzz::check(again && fuzz::sameReading(again, kept), "a written list reads back as the value written");
    fuzz::check(again && PropertyList::xml(*again) == written, "a written list is written the same way again");
    return 0;
}
