#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmot::WAVWriter {

// The bytes of a 16-bit PCM mono WAV file at `sampleRate`: a 44-byte header, then each sample
// clamped to −1…1, scaled by 32767 and truncated toward zero (1 and above, +∞ and NaN give
// 32767). The caller keeps the count at or below 2,147,483,629 and the rate below 2³¹.
std::vector<uint8_t> data(std::span<const float> samples, uint32_t sampleRate);

} // namespace velmot::WAVWriter
