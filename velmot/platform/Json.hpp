#pragma once

#include <nlohmann/json.hpp>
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

} // namespace velmot::platform
