// The accent colour set of the brand assets (a file a person edits in the checkout): reading never
// throws, and every colour read is a 0xRRGGBB value.
#include "FuzzSupport.hpp"

#include "velmot/selftest/shell/R8Shell.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto colours = r8shell::accentColours(fuzz::bytes(data, size));
    if (!colours)
        return 0;
    for (auto colour : *colours)
        fuzz::check(colour <= 0xFFFFFF, "a colour read is three bytes");
    return 0;
}
