// The strip stand-in's reading of an ELF file: whatever the bytes, reading is total and linear; a
// file it strips keeps its first bytes (where the loader looks), has no debug information left to
// take out, and a file with none comes back as it was.
#include "FuzzSupport.hpp"

#include "velmot/platform/sim/tools/Strip.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    auto stripped = platform::sim::withoutDebugSections(input);
    if (!stripped)
        return 0;
    fuzz::check(stripped->compare(0, 40, input, 0, 40) == 0, "the header keeps its first bytes");
    auto again = platform::sim::withoutDebugSections(*stripped);
    fuzz::check(again && *again == *stripped, "stripping again changes nothing");
    return 0;
}
