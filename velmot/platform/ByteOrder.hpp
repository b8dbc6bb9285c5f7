#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmot::platform {

enum class ByteOrder { little, big };

// The unsigned number written in the `width` bytes (1 to 8) at `at` of `bytes`, in `order`;
// nothing when they do not all lie within `bytes`.
inline std::optional<uint64_t> numberAt(std::string_view bytes, size_t at, size_t width, ByteOrder order)
{
    if (width == 0 || width > 8 || at > bytes.size() || width > bytes.size() - at)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        size_t from = order == ByteOrder::big ? i : width - 1 - i;
        value = (value << 8) | static_cast<uint8_t>(bytes[at + from]);
    }
    return value;
}

} // namespace velmot::platform
