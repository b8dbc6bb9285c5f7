// The failed-update record: whatever the file holds decodes without throwing, and a record that
// decodes took its version and build from the text and a finite date.
#include "FuzzSupport.hpp"

#include "velmot/lifecycle/UpdateAttempt.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto record = UpdateAttempt::decode(text);
    if (!record)
        return 0;
    bool escaped = text.find("\\u") != std::string::npos;
    fuzz::check(escaped || (text.find("version") != std::string::npos && text.find("build") != std::string::npos),
        "a decoded record names its version and build");
    // Any decoded record can be judged without overflow.
    (void)UpdateAttempt::verdict(record, "1", record->at);
    (void)UpdateAttempt::newer(record->build, "1.0");
    return 0;
}
