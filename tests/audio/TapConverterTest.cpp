#include "velmot/audio/TapConverter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <set>

namespace velmot {
namespace {

using platform::PcmBuffer;
using platform::StreamFormat;
using Pick = TapConverter::ChannelPick;

// A buffer of `frames` frames in `format`, channel c carrying a 300 Hz sine of levels[c] that
// continues from `start` frames.
PcmBuffer toneBuffer(StreamFormat format, uint32_t frames, std::vector<float> levels, uint64_t start = 0)
{
    PcmBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (uint32_t c = 0; c < format.channels; ++c) {
        auto samples = buffer.channel(c);
        for (uint32_t i = 0; i < frames; ++i)
            samples[i] = levels[c]
                * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * static_cast<double>(start + i) / format.sampleRate));
    }
    return buffer;
}

// One second of a mono tone at `rate`, in 10 ms buffers, through `converter`.
size_t oneSecondThrough(TapConverter& converter, double rate)
{
    StreamFormat format { rate, 1 };
    auto frames = static_cast<uint32_t>(rate / 100);
    size_t out = 0;
    for (int k = 0; k < 100; ++k) {
        auto converted = converter.convert(toneBuffer(format, frames, { 0.5f }, uint64_t(k) * frames), true);
        EXPECT_TRUE(converted.has_value());
        out += converted ? converted->size() : 0;
    }
    return out;
}

TEST(TapConverterTest, outputCapacityIsTheExactLengthPlusSlack)
{
    struct Case {
        uint32_t frames;
        double rate;
        uint32_t capacity;
    };
    const Case cases[] = { { 4800, 48000, 1664 }, { 2400, 24000, 1664 }, { 1600, 16000, 1664 }, { 441, 44100, 224 },
        { 0, 48000, 64 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(TapConverter::capacityFor(c.frames, c.rate), c.capacity);
    }
}

TEST(TapConverterTest, oneSecondInBuffersComesOutAsOneSecondAt16k)
{
    for (double rate : { 48000.0, 44100.0, 24000.0, 16000.0 }) {
        SCOPED_TRACE(rate);
        auto converter = TapConverter::make({ rate, 1 });
        ASSERT_TRUE(converter);
        EXPECT_NEAR(static_cast<double>(oneSecondThrough(*converter, rate)), 16000, 160);
    }
}

// The doctor's meter converts with libsoxr's quick interpolation: the same length and level.
TEST(TapConverterTest, theMetersConversionKeepsTheLengthAndLevel)
{
    for (double rate : { 48000.0, 44100.0, 24000.0 }) {
        SCOPED_TRACE(rate);
        auto converter = TapConverter::make({ rate, 1 }, Resampler::Quality::meter);
        ASSERT_TRUE(converter);
        StreamFormat format { rate, 1 };
        auto frames = static_cast<uint32_t>(rate / 100);
        std::vector<float> out;
        for (int k = 0; k < 100; ++k) {
            auto converted = converter->convert(toneBuffer(format, frames, { 0.5f }, uint64_t(k) * frames), true);
            ASSERT_TRUE(converted.has_value());
            out.insert(out.end(), converted->begin(), converted->end());
        }
        EXPECT_NEAR(static_cast<double>(out.size()), 16000, 160);
        auto steady = std::span<const float>(out).subspan(1600);
        EXPECT_NEAR(computeRMS(steady), 0.5 / std::numbers::sqrt2, 0.01);
    }
}

TEST(TapConverterTest, theSpeechBandComesThroughWhole)
{
    // A 7 kHz tone at 48 kHz, one second in 10 ms buffers: at 16 kHz it keeps its level within
    // 1 dB once the filter has settled.
    constexpr double kRate = 48000;
    constexpr double kTone = 7000;
    constexpr float kLevel = 0.5f;
    auto converter = TapConverter::make({ kRate, 1 });
    ASSERT_TRUE(converter);
    std::vector<float> out;
    for (uint64_t k = 0; k < 100; ++k) {
        PcmBuffer buffer({ kRate, 1 }, 480);
        buffer.setFrameLength(480);
        auto samples = buffer.channel(0);
        for (uint64_t i = 0; i < 480; ++i)
            samples[i] = kLevel * static_cast<float>(std::sin(2 * std::numbers::pi * kTone * static_cast<double>(k * 480 + i) / kRate));
        auto converted = converter->convert(buffer, true);
        ASSERT_TRUE(converted);
        out.insert(out.end(), converted->begin(), converted->end());
    }
    ASSERT_GT(out.size(), 12000u);
    std::span<const float> settled(out.data() + 4000, out.size() - 4000);
    double gain = 20 * std::log10(computeRMS(settled) / (kLevel / std::numbers::sqrt2));
    EXPECT_NEAR(gain, 0, 1);
}

TEST(TapConverterTest, aRateChangeAcrossARebuildKeepsBothHalves)
{
    // One second through a converter made for 48 kHz, then the unit is rebuilt at 24 kHz: two
    // seconds of audio, not one and a half.
    auto first = TapConverter::make({ 48000, 1 });
    auto second = TapConverter::make({ 24000, 1 });
    ASSERT_TRUE(first && second);
    size_t total = oneSecondThrough(*first, 48000) + oneSecondThrough(*second, 24000);
    EXPECT_NEAR(static_cast<double>(total), 32000, 320);
}

TEST(TapConverterTest, sixteenKilohertzMonoPassesUnchanged)
{
    auto converter = TapConverter::make({ 16000, 1 });
    ASSERT_TRUE(converter);
    auto buffer = toneBuffer({ 16000, 1 }, 160, { 0.25f });
    auto out = converter->convert(buffer, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::vector<float>(buffer.channel(0).begin(), buffer.channel(0).end()));
}

// What goes in (the first channel) and what comes out when 0.1 s of a tone at `format` goes
// through a new converter in 10 ms buffers, `spoil` writing into each buffer (its number given).
struct Through {
    std::vector<float> in;
    std::vector<float> out;
};
Through spoiledTone(StreamFormat format, const std::function<void(PcmBuffer&, int)>& spoil)
{
    Through through;
    auto converter = TapConverter::make(format);
    EXPECT_TRUE(converter);
    if (!converter)
        return through;
    auto frames = static_cast<uint32_t>(format.sampleRate / 100);
    for (int k = 0; k < 10; ++k) {
        auto buffer = toneBuffer(format, frames, std::vector<float>(format.channels, 0.25f), uint64_t(k) * frames);
        spoil(buffer, k);
        through.in.insert(through.in.end(), buffer.channel(0).begin(), buffer.channel(0).end());
        auto converted = converter->convert(buffer, true);
        EXPECT_TRUE(converted);
        if (converted)
            through.out.insert(through.out.end(), converted->begin(), converted->end());
    }
    return through;
}

std::string describe(StreamFormat format)
{
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) + " channels";
}

// A device that hands over NaN or infinity gives silence there, never a full-scale burst.
TEST(TapConverterTest, nonFiniteSamplesBecomeSilence)
{
    for (StreamFormat format : { StreamFormat { 16000, 1 }, StreamFormat { 48000, 1 }, StreamFormat { 48000, 2 } }) {
        SCOPED_TRACE(describe(format));
        auto through = spoiledTone(format, [](PcmBuffer& buffer, int k) {
            if (k == 4)
                for (uint32_t c = 0; c < buffer.format().channels; ++c) {
                    buffer.channel(c)[7] = std::numeric_limits<float>::quiet_NaN();
                    buffer.channel(c)[9] = std::numeric_limits<float>::infinity();
                    buffer.channel(c)[11] = -std::numeric_limits<float>::infinity();
                }
        });
        ASSERT_FALSE(through.out.empty());
        for (float sample : through.out)
            ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) < 0.3f) << sample;
    }
}

// A device's float samples may be any finite value. Near the largest float they come out finite:
// converted, bounded within what the conversion carries; at 16 kHz mono, held at that bound.
TEST(TapConverterTest, samplesNearTheLargestFloatComeOutFinite)
{
    const float huge = std::numeric_limits<float>::max();
    for (StreamFormat format : { StreamFormat { 44100, 1 }, StreamFormat { 48000, 2 }, StreamFormat { 16000, 1 } }) {
        SCOPED_TRACE(describe(format));
        auto through = spoiledTone(format, [&](PcmBuffer& buffer, int) {
            for (uint32_t c = 0; c < buffer.format().channels; ++c)
                for (uint32_t i = 3; i + 2 < buffer.frameLength(); i += 40) {
                    buffer.channel(c)[i] = huge;
                    buffer.channel(c)[i + 1] = -huge;
                    buffer.channel(c)[i + 2] = 3.0e38f;
                }
        });
        ASSERT_FALSE(through.out.empty());
        for (float sample : through.out)
            ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) <= Resampler::kOvershoot * Resampler::kLargestSample) << sample;
        if (format.sampleRate == TapConverter::kOutputRate) {
            for (float& sample : through.in)
                sample = std::clamp(sample, -Resampler::kLargestSample, Resampler::kLargestSample);
            EXPECT_EQ(through.out, through.in);
        }
    }
}

// At 16 kHz mono the samples pass as they are, so the silencing shows exactly: in the blocks it
// takes eight at a time and in the tail after them, of either sign, and nothing else changes.
TEST(TapConverterTest, exactlyTheNonFiniteSamplesBecomeZero)
{
    auto converter = TapConverter::make({ 16000, 1 });
    ASSERT_TRUE(converter);
    constexpr float inf = std::numeric_limits<float>::infinity();
    auto buffer = toneBuffer({ 16000, 1 }, 21, { 0.25f });
    auto samples = buffer.channel(0);
    std::vector<float> expected(samples.begin(), samples.end());
    for (size_t at : { 0, 7, 8, 15, 16, 20 })
        expected[at] = 0.0f;
    samples[0] = std::numeric_limits<float>::quiet_NaN();
    samples[7] = -inf;
    samples[8] = -std::numeric_limits<float>::quiet_NaN();
    samples[15] = inf;
    samples[16] = inf;
    samples[20] = std::numeric_limits<float>::quiet_NaN();
    samples[19] = -std::numeric_limits<float>::denorm_min(); // finite, kept
    expected[19] = samples[19];
    for (bool steer : { true, false }) {
        auto out = converter->convert(buffer, steer);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>((*out)[i]), std::bit_cast<uint32_t>(expected[i])) << "sample " << i;
    }
}

// From one channel, a pass over it finds whether it needs carrying: at 16 kHz the samples pass as
// they are, so whatever one sample is and wherever it falls (in the steps of eight or the tail
// after them), the buffer comes out as carried(), sample for sample.
TEST(TapConverterTest, aMonoBufferComesOutAsCarriedWhereverASampleFalls)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float beyond = std::nextafter(Resampler::kLargestSample, inf);
    const struct {
        const char* name;
        float sample;
    } cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "negative infinity", -inf },
        { "just beyond 2^20", beyond },
        { "just beyond -2^20", -beyond },
        { "the largest float", std::numeric_limits<float>::max() },
        { "2^20", Resampler::kLargestSample },
    };
    constexpr uint32_t kFrames = 21;
    auto converter = TapConverter::make({ 16000, 1 });
    ASSERT_TRUE(converter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t at = 0; at < kFrames; ++at) {
            auto buffer = toneBuffer({ 16000, 1 }, kFrames, { 0.25f });
            buffer.channel(0)[at] = c.sample;
            auto out = converter->convert(buffer, true);
            ASSERT_TRUE(out);
            ASSERT_EQ(out->size(), kFrames);
            for (uint32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>((*out)[i]), std::bit_cast<uint32_t>(Resampler::carried(buffer.channel(0)[i])))
                    << "placed at " << at << ", sample " << i;
        }
    }
}

// With several channels, the pass that takes the levels finds whether the recorded channel needs
// carrying, and from the buffer after one that did it carries the channel itself. At 16 kHz the
// samples pass as they are, so each buffer shows exactly: the recorded channel as carried(), sample
// for sample, in the steps of sixteen, the block of eight and the tail of a 45-frame buffer, while
// the voice moves from channel 0 to channel 1 half-way.
TEST(TapConverterTest, theRecordedChannelOfSeveralComesOutAsCarried)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float beyond = std::nextafter(Resampler::kLargestSample, inf);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, float>> spoiled; // in every buffer, both channels
    };
    const Case cases[] = {
        { "NaN in a step, the block of eight and the tail", { { 0, nan }, { 17, -nan }, { 35, nan }, { 44, nan } } },
        { "an infinity among NaN", { { 3, nan }, { 20, -inf } } },
        { "beyond 2^20 among NaN", { { 3, nan }, { 40, 3.0e38f }, { 41, -beyond } } },
        { "only beyond 2^20, in the tail", { { 42, beyond } } },
        { "nothing to carry", {} },
    };
    constexpr uint32_t kFrames = 45;
    constexpr int kBuffers = 800; // 2.25 s: the rival's second of lead passes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = TapConverter::make({ 16000, 2 });
        ASSERT_TRUE(converter);
        std::set<int> recorded;
        for (int k = 0; k < kBuffers; ++k) {
            const bool moved = k >= kBuffers / 4;
            auto buffer = toneBuffer({ 16000, 2 }, kFrames, { moved ? 0.05f : 0.3f, moved ? 0.3f : 0.05f }, uint64_t(k) * kFrames);
            for (auto [at, sample] : c.spoiled)
                for (uint32_t channel : { 0u, 1u })
                    buffer.channel(channel)[at] = sample;
            auto out = converter->convert(buffer, true);
            ASSERT_TRUE(out);
            auto samples = buffer.channel(static_cast<uint32_t>(converter->pick().channel));
            ASSERT_EQ(out->size(), samples.size());
            for (size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>((*out)[i]), std::bit_cast<uint32_t>(Resampler::carried(samples[i])))
                    << "buffer " << k << ", sample " << i;
            recorded.insert(converter->pick().channel);
        }
        EXPECT_EQ(recorded, (std::set<int> { 0, 1 })) << "the voice was followed";
    }
}

TEST(TapConverterTest, aBufferOfAnotherFormatIsDropped)
{
    auto converter = TapConverter::make({ 48000, 2 });
    ASSERT_TRUE(converter);
    EXPECT_FALSE(converter->convert(toneBuffer({ 24000, 2 }, 240, { 0.5f, 0.5f }), true)) << "another rate";
    EXPECT_FALSE(converter->convert(toneBuffer({ 48000, 1 }, 480, { 0.5f }), true)) << "another layout";
    EXPECT_TRUE(converter->convert(toneBuffer({ 48000, 2 }, 480, { 0.5f, 0.5f }), true));
}

TEST(TapConverterTest, unusableFormatsMakeNoConverter)
{
    EXPECT_FALSE(TapConverter::make({ 0, 1 }));
    EXPECT_FALSE(TapConverter::make({ 48000, 0 }));
    EXPECT_FALSE(TapConverter::make({ -1, 2 }));
    EXPECT_FALSE(TapConverter::make({ std::nan(""), 1 }));
}

TEST(TapConverterTest, theRecordedChannelIsTheOneConverted)
{
    // Voice on channel 1 only: from the first buffer on, the output carries it.
    auto converter = TapConverter::make({ 48000, 2 });
    ASSERT_TRUE(converter);
    float peak = 0;
    for (int k = 0; k < 10; ++k) {
        auto out = converter->convert(toneBuffer({ 48000, 2 }, 480, { 0, 0.5f }, uint64_t(k) * 480), true);
        ASSERT_TRUE(out);
        for (float s : *out)
            peak = std::max(peak, std::fabs(s));
    }
    EXPECT_EQ(converter->pick().channel, 1);
    EXPECT_GT(peak, 0.4f);
}

TEST(TapConverterTest, thePickMovesOnlyWhileSteering)
{
    auto converter = TapConverter::make({ 48000, 2 });
    ASSERT_TRUE(converter);
    for (int k = 0; k < 5; ++k)
        converter->convert(toneBuffer({ 48000, 2 }, 480, { 0, 0.5f }), false);
    EXPECT_EQ(converter->pick(), Pick {}) << "an idle open unit records its current channel as it is";
    converter->convert(toneBuffer({ 48000, 2 }, 480, { 0, 0.5f }), true);
    EXPECT_EQ(converter->pick().channel, 1);
}

TEST(TapConverterTest, aMonoDeviceNeverConsultsThePick)
{
    auto converter = TapConverter::make({ 48000, 1 });
    ASSERT_TRUE(converter);
    for (int k = 0; k < 5; ++k)
        converter->convert(toneBuffer({ 48000, 1 }, 480, { 0.5f }), true);
    EXPECT_EQ(converter->pick(), Pick {});
}

TEST(TapConverterTest, channelPickRules)
{
    struct Step {
        std::vector<float> levels;
        double seconds;
        int channel; // the channel recorded for this buffer
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int startChannel = 0;
    };
    const std::vector<float> rivalDoubles { 0.1f, 0.2f };
    // The factor is applied in 32-bit float, as the rule says.
    const std::vector<float> justEnough { 0.25f, 0.25f * 1.995f };
    const std::vector<float> notEnough { 0.25f, 0.25f * 1.99f };
    const Case cases[] = {
        { "a silent channel gives way at the first buffer", { { { 0, 0.3f }, 0.01, 1 } } },
        { "a louder rival wins after a second of consecutive buffers",
            { { rivalDoubles, 0.4, 0 }, { rivalDoubles, 0.4, 0 }, { rivalDoubles, 0.2, 1 } } },
        { "one buffer below the factor starts the count again",
            { { rivalDoubles, 0.5, 0 }, { { 0.1f, 0.15f }, 0.01, 0 }, { rivalDoubles, 0.5, 0 }, { rivalDoubles, 0.5, 1 } } },
        { "1.995 times is enough", { { justEnough, 0.6, 0 }, { justEnough, 0.4, 1 } } },
        { "1.99 times never wins", { { notEnough, 5, 0 }, { notEnough, 5, 0 } } },
        { "of two equally loud rivals the lower-numbered one", { { { 0, 0.3f, 0.3f }, 0.01, 1 } } },
        { "a different best rival starts the count again",
            { { { 0.1f, 0.3f, 0.2f }, 0.6, 0 }, { { 0.1f, 0.2f, 0.3f }, 0.6, 0 }, { { 0.1f, 0.2f, 0.3f }, 0.4, 2 } } },
        { "all silent stays put", { { { 0, 0 }, 1, 0 }, { { 0, 0 }, 1, 0 } } },
        { "once the channel carried level, a rival waits its second",
            { { { 0.1f, 0 }, 0.01, 0 }, { { 0, 0.3f }, 0.5, 0 }, { { 0, 0.3f }, 0.5, 1 } } },
        { "a channel that is no longer there records channel 0", { { { 0.5f, 0.1f }, 0.01, 0 } }, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pick pick;
        pick.channel = c.startChannel;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pick.next(c.steps[i].levels, c.steps[i].seconds), c.steps[i].channel);
        }
    }
    Pick single;
    single.rival = 1;
    single.rivalFor = 0.5;
    EXPECT_EQ(single.next(std::vector<float> { 0.3f }, 0.01), 0);
    EXPECT_EQ(single.rival, std::nullopt) << "no other channel: no rival";
}

TEST(TapConverterTest, rootMeanSquare)
{
    EXPECT_EQ(computeRMS({}), 0.0f);
    EXPECT_FLOAT_EQ(computeRMS(std::vector<float> { 0.5f, -0.5f, 0.5f, -0.5f }), 0.5f);
    EXPECT_FLOAT_EQ(computeRMS(std::vector<float> { 3, 4 }), std::sqrt(12.5f));
    EXPECT_EQ(computeRMS(std::vector<float>(1000, 0)), 0.0f);
}

} // namespace
} // namespace velmot
