/*
 * Copies the end of a sample run, with its starting index.
 */
#include "velmot/audio/SampleTail.hpp"

#include <algorithm>

namespace velmot {

SampleTail SampleTail::of(std::span<const float> all, size_t from, size_t keep)
{
    // 100 samples, from 90, keep 30: starts at 70. The inner minimum stops unsigned wrap-around
    // when keep exceeds the length.
    size_t start = std::min(from, all.size() - std::min(all.size(), keep));
    auto part = all.subspan(start);
    return { start, std::vector<float>(part.begin(), part.end()) };
}

} // namespace velmot
