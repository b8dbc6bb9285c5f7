#include "velmot/audio/TapConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmot {

namespace {

// Four floats, four of their bit patterns and two doubles, in the compiler's vector types (SSE2
// on x86-64, NEON on arm64).
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Bits4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));

constexpr int32_t kMagnitude = 0x7fffffff; // the bits of a float but its sign
constexpr int32_t kInfinity = 0x7f800000; // the least magnitude that is not finite

bool isFinite(float sample)
{
    int32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return (bits & kMagnitude) < kInfinity;
}

struct SquareSum {
    double sum = 0;
    bool finite = true; // no sample was NaN or infinite
};

// The sum of the squares of `samples`, a NaN or an infinity counted as silence, and whether there
// was one, in one pass: squares in 32-bit float, sums in 64-bit, four running sums of two lanes
// each.
SquareSum squareSum(std::span<const float> samples)
{
    Doubles2 sums[4] = {};
    Bits4 kept = { -1, -1, -1, -1 }; // a lane stays all ones while its samples are finite
    size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8) {
        Bits4 lowBits, highBits;
        std::memcpy(&lowBits, samples.data() + i, sizeof lowBits);
        std::memcpy(&highBits, samples.data() + i + 4, sizeof highBits);
        const Bits4 lowFinite = (lowBits & kMagnitude) < kInfinity;
        const Bits4 highFinite = (highBits & kMagnitude) < kInfinity;
        kept &= lowFinite & highFinite;
        Floats4 low = reinterpret_cast<Floats4>(lowBits & lowFinite);
        Floats4 high = reinterpret_cast<Floats4>(highBits & highFinite);
        low *= low;
        high *= high;
        sums[0] += Doubles2 { low[0], low[1] };
        sums[1] += Doubles2 { low[2], low[3] };
        sums[2] += Doubles2 { high[0], high[1] };
        sums[3] += Doubles2 { high[2], high[3] };
    }
    const Doubles2 total = sums[0] + sums[1] + sums[2] + sums[3];
    SquareSum result { total[0] + total[1], (kept[0] & kept[1] & kept[2] & kept[3]) != 0 };
    for (; i < samples.size(); ++i) {
        if (!isFinite(samples[i])) {
            result.finite = false;
            continue;
        }
        float square = samples[i] * samples[i];
        result.sum += square;
    }
    return result;
}

// `samples` into `into` (as long) with every NaN and infinity made 0, eight at a time: a lane
// whose magnitude is not below infinity's is masked to all zeros, +0.0.
void silenceNonFinite(std::span<const float> samples, std::span<float> into)
{
    size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8) {
        Bits4 low, high;
        std::memcpy(&low, samples.data() + i, sizeof low);
        std::memcpy(&high, samples.data() + i + 4, sizeof high);
        low &= (low & kMagnitude) < kInfinity;
        high &= (high & kMagnitude) < kInfinity;
        std::memcpy(into.data() + i, &low, sizeof low);
        std::memcpy(into.data() + i + 4, &high, sizeof high);
    }
    for (; i < samples.size(); ++i)
        into[i] = isFinite(samples[i]) ? samples[i] : 0.0f;
}

bool allFinite(std::span<const float> samples)
{
    int32_t largest = 0;
    for (float sample : samples) {
        int32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        largest = std::max(largest, bits & kMagnitude);
    }
    return largest < kInfinity;
}

float rootMeanSquare(double sum, size_t count)
{
    return count == 0 ? 0 : static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

} // namespace

float computeRMS(std::span<const float> samples) { return rootMeanSquare(squareSum(samples).sum, samples.size()); }

int TapConverter::ChannelPick::next(std::span<const float> levels, double seconds)
{
    if (channel < 0 || static_cast<size_t>(channel) >= levels.size())
        return 0;
    float current = levels[static_cast<size_t>(channel)];
    if (current > 0)
        silentSoFar = false;

    std::optional<int> best;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (static_cast<int>(i) == channel)
            continue;
        if (!best || levels[i] > levels[static_cast<size_t>(*best)])
            best = static_cast<int>(i);
    }
    if (!best) {
        rival.reset();
        rivalFor = 0;
        return channel;
    }
    float bestLevel = levels[static_cast<size_t>(*best)];
    if (bestLevel > 0 && current * kLeadFactor <= bestLevel) {
        double led = seconds + (rival == best ? rivalFor : 0);
        rivalFor = led;
        rival = best;
        if (silentSoFar || led >= kLeadSeconds) {
            channel = *best;
            rival.reset();
            rivalFor = 0;
            silentSoFar = false;
            return channel;
        }
        return channel;
    }
    rival.reset();
    rivalFor = 0;
    return channel;
}

std::unique_ptr<TapConverter> TapConverter::make(platform::StreamFormat input, Resampler::Quality quality)
{
    if (!(input.sampleRate > 0) || input.channels < 1)
        return nullptr;
    auto resampler = Resampler::make(input.sampleRate, kOutputRate, quality);
    if (!resampler)
        return nullptr;
    return std::unique_ptr<TapConverter>(new TapConverter(input, std::move(resampler)));
}

TapConverter::TapConverter(platform::StreamFormat input, std::unique_ptr<Resampler> resampler)
    : input_(input)
    , resampler_(std::move(resampler))
    , levels_(input.channels)
    , finite_(input.channels)
{
}

uint32_t TapConverter::capacityFor(uint32_t frames, double rate)
{
    return static_cast<uint32_t>(static_cast<double>(frames) * kOutputRate / rate) + kCapacitySlack;
}

// NaN or infinity from a device is silence: converted, one such sample would spread into a
// full-scale burst. The recorded channel is used as it is when it holds none; whether it does is
// found in the pass that takes the channels' levels, or in a pass over it alone.
std::span<const float> TapConverter::monoSamples(const platform::PcmBuffer& buffer, bool steer)
{
    int channel = pick_.channel;
    std::optional<bool> finite;
    if (input_.channels < 2) {
        channel = 0;
    } else if (steer) {
        for (uint32_t c = 0; c < input_.channels; ++c) {
            const auto samples = buffer.channel(c);
            const auto sum = squareSum(samples);
            levels_[c] = rootMeanSquare(sum.sum, samples.size());
            finite_[c] = sum.finite;
        }
        channel = pick_.next(levels_, static_cast<double>(buffer.frameLength()) / input_.sampleRate);
        if (channel >= 0 && static_cast<uint32_t>(channel) < input_.channels)
            finite = finite_[static_cast<size_t>(channel)] != 0;
    }
    if (channel < 0 || static_cast<uint32_t>(channel) >= input_.channels)
        channel = 0;
    const auto samples = buffer.channel(static_cast<uint32_t>(channel));
    if (finite ? *finite : allFinite(samples))
        return samples;
    silenced_.resize(samples.size());
    silenceNonFinite(samples, silenced_);
    return silenced_;
}

std::optional<std::vector<float>> TapConverter::convert(const platform::PcmBuffer& buffer, bool steer)
{
    // A buffer of another rate or layout is never read as the expected one.
    if (buffer.format() != input_)
        return std::nullopt;
    auto mono = monoSamples(buffer, steer);
    output_.resize(capacityFor(buffer.frameLength(), input_.sampleRate));
    auto written = resampler_->process(mono, output_);
    if (!written)
        return std::nullopt;
    return std::vector<float>(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(*written));
}

} // namespace velmot
