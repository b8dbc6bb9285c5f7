#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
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
    // A sample as it is carried: NaN or infinity as silence (converted, one would spread into a
    // full-scale burst), the rest held within ±kLargestSample.
    static float carried(float sample)
    {
        float finite = std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
        float above = finite > -kLargestSample ? finite : -kLargestSample;
        return above < kLargestSample ? above : kLargestSample;
    }
    // `samples` as carried() into `into` (as long), four at a time by the same comparisons.
    static void carry(std::span<const float> samples, std::span<float> into);

    // What process() is handed: `any` samples, carried there in one more pass, or samples `held`
    // already by their maker, each as carried() gives it (the capture's and the loader's own passes
    // make them so), taken as they are.
    enum class Input { any, held };

    // How many times the largest magnitude it is handed a converted sample may reach. The speech
    // filter's steep edge rings, and an input whose signs follow the filter's taps adds up their
    // magnitudes: up to 4.46 times at the rate pairs measured (1 kHz to 192 kHz into 16 kHz, and
    // 16 kHz out to 1 kHz to 192 kHz). So full-scale input may come out past ±4; speech stays near
    // its own peak.
    static constexpr float kOvershoot = 4.5f;

    // Nothing when a rate is not above 0 or libsoxr refuses the pair.
    static std::unique_ptr<Resampler> make(double inputRate, double outputRate, Quality quality = Quality::speech);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // Takes all of `input`, each sample as carried(), and writes what is ready into `output`;
    // answers the frames written. Output that does not fit stays inside for the next call. Nothing
    // on a libsoxr failure. Finite output, within kOvershoot × kLargestSample.
    std::optional<size_t> process(std::span<const float> input, std::span<float> output, Input kind = Input::any);
    // The end of the stream: appends everything still inside to `output`.
    bool flush(std::vector<float>& output);

private:
    Resampler(double inputRate, double outputRate, void* soxr);

    double inputRate_;
    double outputRate_;
    void* soxr_; // soxr_t; null when the rates are equal and samples pass through
    std::vector<float> held_; // pass-through output that did not fit
    std::vector<float> carried_; // scratch: `any` input as carried
};

} // namespace velmot
