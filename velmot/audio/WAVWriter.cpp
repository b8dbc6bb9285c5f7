/*
 * Builds a mono 16-bit WAV file in memory, appending header fields and then samples to one vector.
 * The data size comes from the sample count up front, so the header is never patched afterwards.
 */
#include "velmot/audio/WAVWriter.hpp"

#include <algorithm>
#include <string_view>

namespace velmot::WAVWriter {

namespace {

constexpr uint32_t kHeaderSize = 44;

void put(std::vector<uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

template <class T> void putLittleEndian(std::vector<uint8_t>& out, T value)
{
    // Unsigned, so the shifts below work on the plain bit pattern: -2 becomes 0xFFFE and is
    // written FE, FF.
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

int16_t pcm(float x)
{
    // NaN fails the comparison and lands on full scale, as +∞ does.
    float v = x < 1 ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
    // Full scale is symmetric: -1 gives -32767, so -32768 never occurs.
    return static_cast<int16_t>(v);
}

} // namespace

std::vector<uint8_t> data(std::span<const float> samples, uint32_t sampleRate)
{
    auto dataSize = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + samples.size() * 2);
    put(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36.
    putLittleEndian<uint32_t>(out, 36 + dataSize);
    put(out, "WAVE");
    put(out, "fmt ");
    putLittleEndian<uint32_t>(out, 16);
    putLittleEndian<uint16_t>(out, 1); // PCM
    putLittleEndian<uint16_t>(out, 1); // channels
    putLittleEndian<uint32_t>(out, sampleRate);
    // Bytes per second, at two bytes a frame: 16000 Hz gives 32000.
    putLittleEndian<uint32_t>(out, sampleRate * 2);
    putLittleEndian<uint16_t>(out, 2);
    putLittleEndian<uint16_t>(out, 16);
    put(out, "data");
    putLittleEndian<uint32_t>(out, dataSize);
    for (float sample : samples)
        putLittleEndian<int16_t>(out, pcm(sample));
    return out;
}

} // namespace velmot::WAVWriter
