// An XML property list as another program (or a broken disk) may leave it: the user defaults and
// a bundle's Info.plist. Parsing never crashes, and what parses is written in a form that reads
// back as the same value (a date a date, a CR a CR; what XML 1.0 cannot hold left out), which is
// written the same way again.
#include "FuzzSupport.hpp"
#include "platform/XmlKept.hpp"

#include "velmot/platform/PropertyList.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = PropertyList::parse(fuzz::bytes(data, size));
    if (!value)
        return 0;
    auto written = PropertyList::xml(*value);
    auto again = PropertyList::parse(written);
    fuzz::check(again.has_value(), "a written list parses");
    fuzz::check(*again == fuzz::keptByXml(*value), "a written list reads back as the value written");
    fuzz::check(PropertyList::xml(*again) == written, "a written list is written the same way again");
    return 0;
}
