#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmot {

// How much of a name or path from outside a message shows: a command line may hand over a
// hundred kilobytes, and a message that echoes it whole buries its own words.
inline constexpr size_t kShownName = 80;

// `text` as it is when it has at most `most` bytes, else its start and its end around "...",
// `most` bytes in all, never splitting a UTF-8 sequence.
inline std::string shortened(std::string_view text, size_t most = kShownName)
{
    constexpr std::string_view kGap = "...";
    if (text.size() <= most || most <= kGap.size() + 2)
        return std::string(text.substr(0, std::min(text.size(), most)));
    auto continues = [&](size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    size_t head = (most - kGap.size()) / 2;
    size_t tail = text.size() - (most - kGap.size() - head);
    while (head > 0 && continues(head))
        --head;
    while (continues(tail))
        ++tail;
    return std::string(text.substr(0, head)) + std::string(kGap) + std::string(text.substr(tail));
}

} // namespace velmot
