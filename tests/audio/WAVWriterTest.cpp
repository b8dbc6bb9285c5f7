/*
 * Checks the bytes that WAVWriter::data returns for float samples and a rate: a 44-byte header,
 * then two bytes per sample, low byte first. The small readers at the top decode fields at fixed
 * offsets, so each test states its expectations as plain numbers. One test covers the header, one
 * picks sample values at the edges of the range, and the last compares a long run of noise with a
 * conversion worked out in the test itself.
 */
#include "velmot/audio/WAVWriter.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace velmot {
namespace {

uint32_t u32(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened before its shift, so a high byte of 0x80 or more never lands in the
    // sign bit of an int. The bytes 80 3E 00 00 give 16000.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
int16_t s16(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<int16_t>(u16(bytes, at)); }
std::string tag(const std::vector<uint8_t>& bytes, size_t at) { return std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4); }

TEST(WAVWriterTest, header)
{
    struct Case {
        const char* name;
        size_t count;
        uint32_t rate;
    };
    const Case cases[] = { { "no samples", 0, 16000 }, { "48 kHz, no samples", 0, 48000 }, { "three samples", 3, 16000 },
        { "a second", 16000, 16000 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = WAVWriter::data(std::vector<float>(c.count, 0.25f), c.rate);
        ASSERT_EQ(bytes.size(), 44 + 2 * c.count);
        EXPECT_EQ(tag(bytes, 0), "RIFF");
        EXPECT_EQ(u32(bytes, 4), 36 + 2 * c.count);
        EXPECT_EQ(tag(bytes, 8), "WAVE");
        EXPECT_EQ(tag(bytes, 12), "fmt ");
        EXPECT_EQ(u32(bytes, 16), 16u);
        EXPECT_EQ(u16(bytes, 20), 1) << "PCM";
        EXPECT_EQ(u16(bytes, 22), 1) << "mono";
        EXPECT_EQ(u32(bytes, 24), c.rate);
        EXPECT_EQ(u32(bytes, 28), c.rate * 2);
        EXPECT_EQ(u16(bytes, 32), 2);
        EXPECT_EQ(u16(bytes, 34), 16);
        EXPECT_EQ(tag(bytes, 36), "data");
        EXPECT_EQ(u32(bytes, 40), 2 * c.count);
    }
}

TEST(WAVWriterTest, sampleValues)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        int16_t stored;
    };
    // Scaling is by 32767 and truncates toward zero: 0.5 gives 16383.5 and is stored as 16383, and
    // -1 gives -32767, so -32768 never appears.
    const Case cases[] = {
        { 0.0f, 0 }, { -0.0f, 0 }, { 1.0f, 32767 }, { -1.0f, -32767 }, { 1.5f, 32767 }, { -1.5f, -32767 },
        { inf, 32767 }, { -inf, -32767 }, { std::nanf(""), 32767 }, { 0.5f, 16383 }, { -0.5f, -16383 },
        { 0.000001f, 0 }, { -0.000001f, 0 }, { 0.99999f, 32766 },
    };
    std::vector<float> samples;
    for (const auto& c : cases)
        samples.push_back(c.sample);
    auto bytes = WAVWriter::data(samples, 16000);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].sample);
        EXPECT_EQ(s16(bytes, 44 + 2 * i), cases[i].stored);
    }
}

TEST(WAVWriterTest, noiseBeyondFullScaleByteForByte)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-1.3f, 1.3f);
    std::vector<float> samples(3 * 16000);
    for (float& s : samples)
        s = spread(random);
    auto bytes = WAVWriter::data(samples, 16000);
    ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
    EXPECT_EQ(u32(bytes, 24), 16000u);
    EXPECT_EQ(u32(bytes, 28), 32000u);
    for (size_t i = 0; i < samples.size(); ++i) {
        float x = samples[i];
        // The comparison is written so that NaN fails it and takes 32767, as the sample table
        // expects. Only the lower bound then needs clamping.
        float v = x < 1 ? std::max(x, -1.0f) * 32767 : 32767;
        auto expected = static_cast<int16_t>(std::trunc(v));
        ASSERT_EQ(s16(bytes, 44 + 2 * i), expected) << i;
    }
}

} // namespace
} // namespace velmot
