#include "velmot/audio/Resampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <string>

namespace velmot {
namespace {

// NaN and infinity are silence, the rest is held within ±2^20; what is within passes bit for bit.
// carry() gives what carried() gives one sample at a time, each case taken both in its steps of
// eight and in the tail after them, and an equal rate hands `any` input on as carried.
TEST(ResamplerTest, samplesAreCarriedAsOneRuleSays)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float largest = Resampler::kLargestSample;
    const float justBeyond = std::nextafter(largest, inf);
    const float justWithin = std::nextafter(largest, 0.0f);
    struct Case {
        const char* name;
        float sample, carried;
    };
    const Case cases[] = {
        { "NaN", nan, 0.0f },
        { "negative NaN", -nan, 0.0f },
        { "infinity", inf, 0.0f },
        { "negative infinity", -inf, 0.0f },
        { "the largest float", std::numeric_limits<float>::max(), largest },
        { "the most negative float", -std::numeric_limits<float>::max(), -largest },
        { "just beyond 2^20", justBeyond, largest },
        { "just beyond -2^20", -justBeyond, -largest },
        { "2^20", largest, largest },
        { "just within -2^20", -justWithin, -justWithin },
        { "half scale", 0.5f, 0.5f },
        { "negative zero", -0.0f, -0.0f },
        { "the least subnormal, negative", -std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min() },
    };
    std::vector<float> samples;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::bit_cast<uint32_t>(Resampler::carried(c.sample)), std::bit_cast<uint32_t>(c.carried));
        samples.push_back(c.sample);
    }
    std::vector<float> carried(samples.size());
    for (size_t shift = 0; shift < samples.size(); ++shift) {
        std::vector<float> shifted(samples.size());
        std::rotate_copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(shift), samples.end(), shifted.begin());
        Resampler::carry(shifted, carried);
        for (size_t i = 0; i < samples.size(); ++i) {
            const Case& c = cases[(i + shift) % samples.size()];
            EXPECT_EQ(std::bit_cast<uint32_t>(carried[i]), std::bit_cast<uint32_t>(c.carried)) << c.name << " at " << i;
        }
    }
    auto resampler = Resampler::make(16000, 16000);
    ASSERT_TRUE(resampler);
    std::vector<float> passed(samples.size());
    ASSERT_EQ(resampler->process(samples, passed), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(std::bit_cast<uint32_t>(passed[i]), std::bit_cast<uint32_t>(cases[i].carried));
    }
}

std::vector<float> converted(double from, double to, const std::vector<float>& input)
{
    auto resampler = Resampler::make(from, to);
    EXPECT_TRUE(resampler);
    if (!resampler)
        return {};
    std::vector<float> out(static_cast<size_t>(static_cast<double>(input.size()) * to / from) + 4096);
    auto written = resampler->process(input, out);
    EXPECT_TRUE(written);
    out.resize(written.value_or(0));
    EXPECT_TRUE(resampler->flush(out));
    return out;
}

// The most a converted sample can reach from input within ±1 is the sum of the magnitudes of the
// filter's taps that make it. A conversion from `from` to `to` repeats every `m` input and `l`
// output samples, so the responses to a unit impulse at each of `m` input places hold every tap,
// and those of output places l apart make one sample: their sums give the largest reach, and the
// input whose signs follow the taps of the largest reaches it.
TEST(ResamplerTest, fullScaleInputComesOutWithinTheOvershoot)
{
    struct Pair {
        double from, to;
    };
    // Pairs that repeat within a few input samples, up and down, a ratio of 32/3 among them.
    const Pair pairs[] = { { 8000, 16000 }, { 48000, 16000 }, { 24000, 16000 }, { 1500, 16000 }, { 16000, 48000 } };
    for (auto [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from) + " Hz to " + std::to_string(to) + " Hz");
        const auto divisor = std::gcd(static_cast<long>(from), static_cast<long>(to));
        const auto m = static_cast<size_t>(from) / static_cast<size_t>(divisor);
        const auto l = static_cast<size_t>(to) / static_cast<size_t>(divisor);
        const size_t lead = m * 200; // the filter settles before the impulse, and on a whole repeat
        const size_t length = lead + m + 400;
        std::vector<std::vector<float>> responses;
        std::vector<double> reach(l);
        for (size_t k = 0; k < m; ++k) {
            std::vector<float> impulse(length);
            impulse[lead + k] = 1;
            responses.push_back(converted(from, to, impulse));
            for (size_t n = 0; n < responses.back().size(); ++n)
                reach[n % l] += std::fabs(responses.back()[n]);
        }
        const auto most = std::max_element(reach.begin(), reach.end());
        EXPECT_LE(*most, Resampler::kOvershoot);
        EXPECT_GT(*most, 4.0) << "the bound is the filter's, not a guess";

        // One output sample whose taps all add up: input k + j·m, a whole number of repeats from
        // impulse k, moves output `at` by that impulse's response as many repeats earlier.
        const size_t repeats = lead / m;
        const size_t at = (repeats + 2) * l + static_cast<size_t>(most - reach.begin());
        std::vector<float> signs(length);
        for (size_t k = 0; k < m; ++k)
            for (size_t j = 0; k + j * m < length && j * l <= at + repeats * l; ++j) {
                size_t n = at + repeats * l - j * l;
                if (n < responses[k].size() && responses[k][n] != 0)
                    signs[k + j * m] = responses[k][n] > 0 ? 1.0f : -1.0f;
            }
        auto out = converted(from, to, signs);
        ASSERT_LT(at, out.size());
        EXPECT_NEAR(out[at], *most, 0.01);
        for (float sample : out)
            ASSERT_LE(std::fabs(sample), Resampler::kOvershoot);
    }
}

} // namespace
} // namespace velmot
