#pragma once

// What an XML 1.0 file can keep of a property list's value, worked out apart from the writer: no
// control character but tab, line feed and CR, and neither U+FFFE nor U+FFFF, in keys or text.

#include "velmot/platform/Types.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace velmot::fuzz {

// One pass over the bytes.
inline std::string withoutWhatXmlRefuses(std::string_view text)
{
    std::string kept;
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            continue;
        auto rest = text.substr(at, 3);
        if (rest == "\xEF\xBF\xBE" || rest == "\xEF\xBF\xBF") {
            at += 2;
            continue;
        }
        kept += text[at];
    }
    return kept;
}

// Passes until one leaves nothing out: in text that is not UTF-8, the bytes on either side of what
// one pass leaves out may join into U+FFFE or U+FFFF.
inline std::string keptByXml(std::string_view text)
{
    std::string kept(text);
    for (auto next = withoutWhatXmlRefuses(kept); next != kept; next = withoutWhatXmlRefuses(kept))
        kept = std::move(next);
    return kept;
}

inline platform::PropertyValue keptByXml(const platform::PropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> platform::PropertyValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return keptByXml(std::string_view(v));
            } else if constexpr (std::is_same_v<T, platform::PropertyDate>) {
                return platform::PropertyDate { keptByXml(std::string_view(v.text)) };
            } else if constexpr (std::is_same_v<T, platform::PropertyArray>) {
                platform::PropertyArray items;
                for (const auto& item : v)
                    items.push_back(keptByXml(item));
                return items;
            } else if constexpr (std::is_same_v<T, platform::PropertyDict>) {
                // Keys that read the same once kept: the last one written wins, as a reader takes it.
                platform::PropertyDict dict;
                for (const auto& [key, member] : v)
                    dict[keptByXml(std::string_view(key))] = keptByXml(member);
                return dict;
            } else {
                return v;
            }
        },
        value.value);
}

} // namespace velmot::fuzz
