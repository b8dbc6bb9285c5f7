#include "velmot/audio/TapConverter.hpp"

#include "velmot/audio/Lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmot {

namespace {

using lanes::Bits4;
using lanes::Doubles2;
using lanes::Doubles4;
using lanes::Floats4;

// The largest square of a sample carried as it is, (2^20)^2. A sample beyond ±2^20, an infinity or
// a NaN squares to more, to infinity or to NaN, and no comparison with it holds.
constexpr float kLargestSquare = Resampler::kLargestSample * Resampler::kLargestSample;

constexpr int32_t kLargestBits = 0x49800000; // the bits of 2^20
static_assert(std::bit_cast<int32_t>(Resampler::kLargestSample) == kLargestBits);

struct SquareSum {
    double sum = 0;
    bool asCarried = true; // every sample is finite and within ±2^20: carried as it is
    bool held = false; // the samples were written as carried (only when asked to write them)
};

// The sum of the squares of `samples`, each square in 32-bit float and the sums in 64-bit (four
// running sums of two lanes each), and whether every sample is carried as it is, in one pass of
// sixteen samples a step. A sample that is not (NaN, infinity, beyond ±2^20) counts as silence: one
// mask, from comparing its square, both drops it and marks the pass.
//
// With `into` (as long as `samples`) the pass also writes the samples there, each that is not
// carried as it is made 0. That is how they are carried unless one is finite beyond ±2^20 (held at
// the bound, not silenced): the largest square that is not NaN tells (`held`), and an infinity,
// which it cannot tell from those, is carried once more.
template <bool kWrite> SquareSum squareSum(std::span<const float> samples, float* into)
{
    const Floats4 largest = { kLargestSquare, kLargestSquare, kLargestSquare, kLargestSquare };
    Doubles2 sums[4] = {};
    Bits4 kept = { -1, -1, -1, -1 }; // a lane stays all ones while its samples are carried as they are
    Floats4 seen = {}; // the largest square of each lane, a NaN passed over
    auto add = [&](size_t at) {
        const Floats4 low = lanes::load(samples.data() + at);
        const Floats4 high = lanes::load(samples.data() + at + 4);
        const Floats4 lowSquare = low * low;
        const Floats4 highSquare = high * high;
        const Bits4 lowKept = lowSquare <= largest;
        const Bits4 highKept = highSquare <= largest;
        kept &= lowKept;
        kept &= highKept;
        if constexpr (kWrite) {
            seen = lanes::larger(lowSquare, seen);
            seen = lanes::larger(highSquare, seen);
            lanes::store(into + at, lanes::floats(lanes::bits(low) & lowKept));
            lanes::store(into + at + 4, lanes::floats(lanes::bits(high) & highKept));
        }
        const Doubles4 lowWide = __builtin_convertvector(lanes::floats(lanes::bits(lowSquare) & lowKept), Doubles4);
        const Doubles4 highWide = __builtin_convertvector(lanes::floats(lanes::bits(highSquare) & highKept), Doubles4);
        sums[0] += Doubles2 { lowWide[0], lowWide[1] };
        sums[1] += Doubles2 { lowWide[2], lowWide[3] };
        sums[2] += Doubles2 { highWide[0], highWide[1] };
        sums[3] += Doubles2 { highWide[2], highWide[3] };
    };
    const size_t steps = samples.size() / 16 * 16;
    size_t i = 0;
    for (; i < steps; i += 16) {
        add(i);
        add(i + 8);
    }
    if (samples.size() - i >= 8) {
        add(i);
        i += 8;
    }
    const Doubles2 total = sums[0] + sums[1] + sums[2] + sums[3];
    SquareSum result { total[0] + total[1], (kept[0] & kept[1] & kept[2] & kept[3]) != 0 };
    float seenMost = std::max({ seen[0], seen[1], seen[2], seen[3] });
    for (; i < samples.size(); ++i) {
        float square = samples[i] * samples[i];
        seenMost = square > seenMost ? square : seenMost;
        bool asItIs = square <= kLargestSquare;
        if constexpr (kWrite)
            into[i] = asItIs ? samples[i] : 0.0f;
        if (asItIs)
            result.sum += square;
        else
            result.asCarried = false;
    }
    result.held = kWrite && seenMost <= kLargestSquare;
    return result;
}

SquareSum squareSum(std::span<const float> samples) { return squareSum<false>(samples, nullptr); }

// Whether every sample is finite and within ±2^20, by the magnitudes of their bits, eight a step.
bool allCarried(std::span<const float> samples)
{
    Bits4 beyond = {};
    size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8) {
        beyond |= lanes::bits(lanes::magnitude(lanes::load(samples.data() + i))) > kLargestBits;
        beyond |= lanes::bits(lanes::magnitude(lanes::load(samples.data() + i + 4))) > kLargestBits;
    }
    int32_t tail = 0;
    for (; i < samples.size(); ++i)
        tail |= (std::bit_cast<int32_t>(samples[i]) & lanes::kMagnitude) > kLargestBits;
    return (beyond[0] | beyond[1] | beyond[2] | beyond[3] | tail) == 0;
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
    , asCarried_(input.channels)
{
}

uint32_t TapConverter::capacityFor(uint32_t frames, double rate)
{
    return static_cast<uint32_t>(static_cast<double>(frames) * kOutputRate / rate) + kCapacitySlack;
}

// The recorded channel goes to the converter as carried: NaN or infinity from a device as silence
// (converted, one would spread into a full-scale burst), the rest within ±2^20. It is used as it is
// when it needs neither, which the pass that takes the channels' levels finds, or a pass over it
// alone. Else it is carried into scratch in a pass of its own, or by the level pass itself when it
// needed carrying at the last buffer too (a device that sends NaN tends to go on) and the pick
// stays with it.
std::span<const float> TapConverter::monoSamples(const platform::PcmBuffer& buffer, bool steer)
{
    int channel = pick_.channel;
    std::optional<bool> asCarried;
    bool held = false;
    if (input_.channels < 2) {
        channel = 0;
    } else if (steer) {
        for (uint32_t c = 0; c < input_.channels; ++c) {
            const auto samples = buffer.channel(c);
            SquareSum sum;
            if (carrying_ && static_cast<int>(c) == channel) {
                carried_.resize(samples.size());
                sum = squareSum<true>(samples, carried_.data());
                held = sum.held;
            } else {
                sum = squareSum(samples);
            }
            levels_[c] = rootMeanSquare(sum.sum, samples.size());
            asCarried_[c] = sum.asCarried;
        }
        const int recorded = channel;
        channel = pick_.next(levels_, static_cast<double>(buffer.frameLength()) / input_.sampleRate);
        held = held && channel == recorded;
        if (channel >= 0 && static_cast<uint32_t>(channel) < input_.channels)
            asCarried = asCarried_[static_cast<size_t>(channel)] != 0;
    }
    if (channel < 0 || static_cast<uint32_t>(channel) >= input_.channels)
        channel = 0;
    const auto samples = buffer.channel(static_cast<uint32_t>(channel));
    carrying_ = !(asCarried ? *asCarried : allCarried(samples));
    if (!carrying_)
        return samples;
    if (held)
        return carried_;
    carried_.resize(samples.size());
    Resampler::carry(samples, carried_);
    return carried_;
}

std::optional<std::vector<float>> TapConverter::convert(const platform::PcmBuffer& buffer, bool steer)
{
    // A buffer of another rate or layout is never read as the expected one.
    if (buffer.format() != input_)
        return std::nullopt;
    auto mono = monoSamples(buffer, steer);
    output_.resize(capacityFor(buffer.frameLength(), input_.sampleRate));
    auto written = resampler_->process(mono, output_, Resampler::Input::held);
    if (!written)
        return std::nullopt;
    return std::vector<float>(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(*written));
}

} // namespace velmot
