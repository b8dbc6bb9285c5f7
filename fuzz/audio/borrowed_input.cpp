// The record of a borrowed default input: whatever it holds decodes without throwing, and a
// record that decodes is written back in a form that decodes to the same pair.
#include "FuzzSupport.hpp"

#include "velmot/audio/BorrowedInput.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto record = BorrowedInput::decode(fuzz::bytes(data, size));
    if (!record)
        return 0;
    auto again = BorrowedInput::decode(record->encoded());
    fuzz::check(again == record, "an encoded record decodes to the same pair");
    return 0;
}
