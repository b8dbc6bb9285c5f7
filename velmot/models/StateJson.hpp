#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmot::StateJson {

// `value` as the standard JSON encoder writes it without options: compact, slashes escaped.
// Throws nlohmann::json::exception for text that is not UTF-8.
inline std::string compact(const nlohmann::json& value)
{
    std::string bytes = value.dump();
    for (size_t at = 0; (at = bytes.find('/', at)) != std::string::npos; at += 2)
        bytes.replace(at, 1, "\\/");
    return bytes;
}

} // namespace velmot::StateJson
