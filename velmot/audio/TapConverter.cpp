#include "velmot/audio/TapConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmot {

namespace {

// Four floats and two doubles, in the compiler's vector types (SSE2 on x86-64, NEON on arm64).
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));

} // namespace

float computeRMS(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    // Squares in 32-bit float, sums in 64-bit. Four running sums, two lanes each: the level of
    // every channel of every buffer is taken on the processing queue, so it must stay cheap.
    Doubles2 sums[4] = {};
    size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8) {
        Floats4 low, high;
        std::memcpy(&low, samples.data() + i, sizeof low);
        std::memcpy(&high, samples.data() + i + 4, sizeof high);
        low *= low;
        high *= high;
        sums[0] += Doubles2 { low[0], low[1] };
        sums[1] += Doubles2 { low[2], low[3] };
        sums[2] += Doubles2 { high[0], high[1] };
        sums[3] += Doubles2 { high[2], high[3] };
    }
    Doubles2 total = sums[0] + sums[1] + sums[2] + sums[3];
    double sum = total[0] + total[1];
    for (; i < samples.size(); ++i) {
        float square = samples[i] * samples[i];
        sum += square;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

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
{
}

uint32_t TapConverter::capacityFor(uint32_t frames, double rate)
{
    return static_cast<uint32_t>(static_cast<double>(frames) * kOutputRate / rate) + kCapacitySlack;
}

std::span<const float> TapConverter::monoSamples(const platform::PcmBuffer& buffer, bool steer)
{
    if (input_.channels < 2)
        return buffer.channel(0);
    int channel = pick_.channel;
    if (steer) {
        for (uint32_t c = 0; c < input_.channels; ++c)
            levels_[c] = computeRMS(buffer.channel(c));
        channel = pick_.next(levels_, static_cast<double>(buffer.frameLength()) / input_.sampleRate);
    }
    if (channel < 0 || static_cast<uint32_t>(channel) >= input_.channels)
        channel = 0;
    return buffer.channel(static_cast<uint32_t>(channel));
}

// NaN or infinity from a device is silence: converted, one such sample would spread into a
// full-scale burst. A buffer without any is used as it is.
const platform::PcmBuffer& TapConverter::finite(const platform::PcmBuffer& buffer)
{
    auto isFinite = [](float sample) { return std::isfinite(sample); };
    bool clean = true;
    for (uint32_t c = 0; c < input_.channels && clean; ++c)
        clean = std::ranges::all_of(buffer.channel(c), isFinite);
    if (clean)
        return buffer;
    finite_ = buffer;
    for (uint32_t c = 0; c < input_.channels; ++c)
        for (float& sample : finite_->channel(c))
            if (!std::isfinite(sample))
                sample = 0;
    return *finite_;
}

std::optional<std::vector<float>> TapConverter::convert(const platform::PcmBuffer& buffer, bool steer)
{
    // A buffer of another rate or layout is never read as the expected one.
    if (buffer.format() != input_)
        return std::nullopt;
    auto mono = monoSamples(finite(buffer), steer);
    output_.resize(capacityFor(buffer.frameLength(), input_.sampleRate));
    auto written = resampler_->process(mono, output_);
    if (!written)
        return std::nullopt;
    return std::vector<float>(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(*written));
}

} // namespace velmot
