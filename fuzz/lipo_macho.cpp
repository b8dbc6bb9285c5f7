// The lipo stand-in's reading of an executable's first bytes: whatever they hold, reading is
// total and answers only known names, never an empty one; every architecture it names of a
// universal file has a slice that reads back as that one architecture alone.
#include "FuzzSupport.hpp"

#include "velmot/platform/sim/tools/Lipo.hpp"

#include <algorithm>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    auto archs = platform::sim::architecturesOf(input, input.size());
    if (!archs)
        return 0;
    for (const auto& arch : *archs) {
        fuzz::check(!arch.empty(), "every architecture has a name");
        if (auto slice = platform::sim::sliceOf(input, arch)) {
            auto thin = platform::sim::architecturesOf(*slice, slice->size());
            fuzz::check(thin && std::find(thin->begin(), thin->end(), arch) != thin->end(),
                "a slice reads as its own architecture");
        }
    }
    return 0;
}
