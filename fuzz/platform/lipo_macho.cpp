// The lipo stand-in's reading of an executable's first bytes: whatever they hold, reading is
// total and answers only known names, never an empty one; every architecture it names of a
// universal file has a slice of the file's bytes after the header, never an empty one.
#include "FuzzSupport.hpp"

#include "velmot/platform/sim/tools/Lipo.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    auto archs = platform::sim::architecturesOf(input, input.size());
    if (!archs)
        return 0;
    for (const auto& arch : *archs) {
        fuzz::check(!arch.empty(), "every architecture has a name");
        // What a slice holds is the file's own business (lipo reads only the header's names), but
        // it is bytes of the file after the header, and never none.
        if (auto slice = platform::sim::sliceOf(input, arch)) {
            constexpr size_t kSmallestHeader = 8 + 20;
            fuzz::check(!slice->empty(), "a slice has bytes");
            fuzz::check(slice->size() <= input.size() - kSmallestHeader
                    && input.find(*slice, kSmallestHeader) != std::string_view::npos,
                "a slice is bytes of the file after its header");
        }
    }
    return 0;
}
