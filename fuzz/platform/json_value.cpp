// Every JSON reader of the program goes through one parse of the whole text: a value reads only
// when nothing but white space follows it (a NUL byte is no white space), and it reads exactly
// when it is JSON text.
#include "FuzzSupport.hpp"

#include "velmot/platform/Json.hpp"

#include <string>

using namespace velmot;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    auto value = platform::parseJson(input);
    bool hasNul = input.find('\0') != std::string_view::npos;
    if (hasNul)
        fuzz::check(value.is_discarded(), "a text with a NUL byte does not read");
    else
        fuzz::check(value.is_discarded() != json::accept(input), "a text reads exactly when it is JSON");
    if (value.is_discarded())
        return 0;

    std::string text(input);
    fuzz::check(platform::parseJson(text + " \n\t") == value, "white space after the value changes nothing");
    fuzz::check(platform::parseJson(text + std::string(1, '\0') + "junk").is_discarded(),
        "a NUL and junk after the value make it unreadable");
    fuzz::check(platform::parseJson(text + " x").is_discarded(), "junk after the value makes it unreadable");
    return 0;
}
