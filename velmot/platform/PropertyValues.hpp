#pragma once

#include "velmot/platform/Types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {

// The value at `key`; absent when the dictionary lacks it.
inline PropertyValue valueAt(const PropertyDict& dict, std::string_view key)
{
    auto found = dict.find(std::string(key));
    return found == dict.end() ? PropertyValue() : found->second;
}

// The value at `key` as T; nothing when it is missing or of another type.
template <class T> std::optional<T> valueOf(const PropertyDict& dict, std::string_view key)
{
    auto found = dict.find(std::string(key));
    if (found == dict.end())
        return std::nullopt;
    if (auto value = found->second.get<T>())
        return *value;
    return std::nullopt;
}

} // namespace velmot::platform
