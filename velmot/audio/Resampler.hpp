#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmot {

// One mono stream of 32-bit float samples converted from one rate to another with libsoxr. The
// filter state carries from one call to the next, so a stream fed in pieces converts as one.
// Every rate conversion of the program goes through here. One thread at a time.
class Resampler {
public:
    // What the stream is for: `speech` keeps the whole speech band with a short delay (what a
    // model hears); `meter` only feeds a level meter, so it is converted by libsoxr's quick
    // interpolation, which designs no filter before the first sample.
    enum class Quality { speech, meter };

    // The largest magnitude a sample keeps on its way through: 2^20 times full scale, 120 dB over
    // it. No microphone or file means anything near it, and the filter's sums of samples within it,
    // and the squares of what comes out, stay finite; a float file or device may hand over up to
    // 3.4e38, whose sums overflow to infinity.
    static constexpr float kLargestSample = 0x1p20f;
    // A sample as it is carried: held within ±kLargestSample, NaN as silence.
    static float carried(float sample) { return sample != sample ? 0.0f : std::clamp(sample, -kLargestSample, kLargestSample); }

    // Nothing when a rate is not above 0 or libsoxr refuses the pair.
    static std::unique_ptr<Resampler> make(double inputRate, double outputRate, Quality quality = Quality::speech);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // Takes all of `input`, each sample as carried(), and writes what is ready into `output`;
    // answers the frames written. Output that does not fit stays inside for the next call. Nothing
    // on a libsoxr failure. Finite output for any input.
    std::optional<size_t> process(std::span<const float> input, std::span<float> output);
    // The end of the stream: appends everything still inside to `output`.
    bool flush(std::vector<float>& output);

private:
    Resampler(double inputRate, double outputRate, void* soxr);

    double inputRate_;
    double outputRate_;
    void* soxr_; // soxr_t; null when the rates are equal and samples pass through
    std::vector<float> held_; // pass-through output that did not fit
    std::vector<float> carried_; // scratch: the input as carried
};

} // namespace velmot
