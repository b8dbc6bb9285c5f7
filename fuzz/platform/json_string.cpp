// A string taken out of JSON text where it lies (a transcription reply's text, an error reply's
// message): it is what nlohmann's own tree of the text holds at that place, and nothing when the
// tree does not read or holds no string there. The first byte picks the place.
#include "FuzzSupport.hpp"

#include "velmot/platform/Json.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

using namespace velmot;
using nlohmann::json;

namespace {

const std::array<std::vector<std::string_view>, 3> kPaths = { {
    { "text" },
    { "error", "message" },
    { "a", "b", "c" },
} };

std::optional<std::string> inTree(const json& tree, std::span<const std::string_view> path)
{
    const json* at = &tree;
    for (auto key : path) {
        if (!at->is_object())
            return std::nullopt;
        auto found = at->find(key);
        if (found == at->end())
            return std::nullopt;
        at = &*found;
    }
    return at->is_string() ? std::optional(at->get<std::string>()) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto& path = kPaths[data[0] % kPaths.size()];
    auto text = fuzz::bytes(data + 1, size - 1);
    auto tree = platform::parseJson(text);
    auto expected = tree.is_discarded() ? std::nullopt : inTree(tree, path);
    auto taken = platform::takeJsonString(std::string(text), path);
    fuzz::check(taken.has_value() == expected.has_value(), "a string is taken exactly where the tree holds one");
    if (taken && expected)
        fuzz::check(*taken == *expected, "the string taken is the tree's");
    return 0;
}
