#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::IsoDate {

using Date = std::chrono::system_clock::time_point;

// 2025-01-31T13:05:09Z: UTC, whole seconds (a fraction is dropped).
std::string format(Date date);

// The internet date-time form with whole seconds and "Z" or a "+hh:mm"/"-hh:mm" offset; anything
// else (a fraction included, or a year the clock cannot hold) gives nothing.
std::optional<Date> parse(std::string_view text);

} // namespace velmot::IsoDate
