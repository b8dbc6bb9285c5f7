#pragma once

#include "velmot/platform/Types.hpp"

#include <optional>
#include <string>

namespace velmot {

// A value of a property dictionary as type T; nothing when it is missing or of another type.
template <class T> std::optional<T> valueOf(const platform::PropertyDict& dict, const std::string& key)
{
    auto found = dict.find(key);
    if (found == dict.end())
        return std::nullopt;
    if (auto value = found->second.get<T>())
        return *value;
    return std::nullopt;
}

} // namespace velmot
