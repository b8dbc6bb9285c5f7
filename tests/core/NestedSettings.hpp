#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmot::test {

// `levels` of `open`, then `inner`, then as many of `close`.
inline std::string nested(int levels, std::string_view open, std::string_view close, std::string_view inner = "")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

struct NestedSettings {
    std::string_view name;
    std::string text;
};

// Settings files nested beyond what a writer accepts; each holds "preview": false.
inline std::vector<NestedSettings> tooDeepSettings()
{
    return {
        { "arrays under an unknown key", "{\"preview\":false,\"junk\":" + nested(20'000, "[", "]") + "}" },
        { "objects under the hotkey", "{\"preview\":false,\"hotkey\":" + nested(20'000, "{\"a\":", "}", "1") + "}" },
        { "one level too deep", "{\"preview\":false,\"junk\":" + nested(128, "[", "]") + "}" },
    };
}

} // namespace velmot::test
