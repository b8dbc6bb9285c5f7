#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmot::StateJson {

// `value` as the standard JSON encoder writes it without options: compact, slashes escaped.
// Throws nlohmann::json::exception for text that is not UTF-8.
inline std::string compact(const nlohmann::json& value)
{
    std::string dumped = value.dump();
    // Built anew rather than replaced in place: a record of many slashes stays linear.
    std::string bytes;
    bytes.reserve(dumped.size());
    for (char c : dumped) {
        if (c == '/')
            bytes += '\\';
        bytes += c;
    }
    return bytes;
}

} // namespace velmot::StateJson
