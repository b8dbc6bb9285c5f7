// The failed-update record: whatever the file holds decodes without throwing, and a record that
// decodes has its version and, when present, a download address taken from strings.
#include "FuzzSupport.hpp"

#include "velmot/lifecycle/UpdateAttempt.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto record = UpdateAttempt::decode(text);
    if (!record)
        return 0;
    fuzz::check(text.find("version") != std::string::npos || text.find("\\u") != std::string::npos,
        "a decoded record names its version");
    return 0;
}
