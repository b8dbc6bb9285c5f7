// A stored push-to-talk key, whatever JSON the settings file holds under "hotkey": it reads as a
// key or as nothing, and a key it reads is stored and read back as the same key.
#include "FuzzSupport.hpp"

#include "velmot/input/Hotkey.hpp"

#include <nlohmann/json.hpp>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = nlohmann::json::parse(fuzz::bytes(data, size), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return 0;
    auto key = Hotkey::fromStored(value);
    if (!key)
        return 0;
    (void)key->label();
    auto again = Hotkey::fromStored(key->stored());
    fuzz::check(again.has_value() && *again == *key, "a stored key reads back as itself");
    return 0;
}
