// A window frame saved in the user defaults (a person may edit the file): reading never throws, a
// frame read has a size, and a whole-numbered frame written back reads as itself.
#include "FuzzSupport.hpp"

#include "velmot/ui/model/HubWindowFrame.hpp"

#include <cmath>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto frame = ui::frameFromText(text);
    if (!frame)
        return 0;
    fuzz::check(frame->size.width > 0 && frame->size.height > 0, "a frame read has a size");
    bool whole = true;
    for (double value : { frame->origin.x, frame->origin.y, frame->size.width, frame->size.height })
        whole = whole && std::abs(value) < 1e9 && value == std::floor(value);
    if (whole)
        fuzz::check(ui::frameFromText(ui::frameText(*frame, {})) == frame, "a frame written back reads as itself");
    return 0;
}
