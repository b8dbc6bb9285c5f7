// The model move's tries file: whatever it holds reads without throwing; a file that gives counts
// gives exactly the whole numbers of a JSON object.
#include "FuzzSupport.hpp"

#include "velmot/models/ModelMove.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <nlohmann/json.hpp>

using namespace velmot;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    const auto& home = fuzz::scratch();
    PrivateFile::write(input, ModelMove::triesFile(home));

    auto tries = ModelMove::tries(home);
    if (tries.empty())
        return 0;
    auto parsed = platform::parseJson(input);
    fuzz::check(parsed.is_object(), "counts come from a JSON object");
    for (const auto& [id, count] : tries) {
        auto entry = parsed.find(id);
        fuzz::check(entry != parsed.end() && entry->is_number_integer(), "each count is a whole number of the file");
        fuzz::check(entry->get<int64_t>() == count, "each count reads as written");
    }
    fuzz::check(tries.size() == parsed.size(), "no count is lost");
    return 0;
}
