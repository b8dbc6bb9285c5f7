#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmot::platform {

// The one JSON value `text` holds, read over every byte of it: discarded (is_discarded()) when
// it does not parse or when anything but white space follows the value. The parser alone takes a
// NUL byte between tokens for the end of its input, so "[1]\0junk" would read as [1]; no JSON
// text holds a NUL byte (a string writes it as \u0000), so one anywhere makes the text unreadable.
inline nlohmann::json parseJson(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The string at `path` in the one JSON value `text` holds, as parseJson reads it: `path` names a
// key of the top object, then a key of the object that key holds, and so on; a later key of an
// object replaces an earlier one. None when the text does not read or no string stands there.
// The text is checked where it lies and the string decoded into the text's own buffer, which
// comes back holding it: a reply of many megabytes is never copied whole. Linear in the text.
std::optional<std::string> takeJsonString(std::string text, std::span<const std::string_view> path);

} // namespace velmot::platform
