#pragma once

#include "velmot/audio/Resampler.hpp"
#include "velmot/platform/InputUnit.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmot {

// The root mean square of `samples`: each square in 32-bit float, the sum and the division in
// 64-bit; 0 for no samples. A sample the converter would not carry as it is (NaN, infinity, beyond
// ±Resampler::kLargestSample) counts as silence.
float computeRMS(std::span<const float> samples);

// Turns the input unit's buffers (float, non-interleaved, N channels at the device rate) into
// 16 kHz mono samples. A device with several channels is recorded from one of them, steered to
// the one that carries the voice. The converter lives as long as the unit it serves, so its filter
// state carries from buffer to buffer. Only the capture's processing queue touches it.
class TapConverter {
public:
    static constexpr double kOutputRate = 16000;
    static constexpr uint32_t kCapacitySlack = 64;

    // Which channel of a multi-channel device is recorded. A rival channel must out-shout the
    // recorded one by the factor for a second of consecutive buffers before the recording moves
    // to it; while the recorded channel has never carried any level, it moves at once.
    struct ChannelPick {
        static constexpr float kLeadFactor = 1.995f;
        static constexpr double kLeadSeconds = 1.0;

        int channel = 0;
        std::optional<int> rival;
        double rivalFor = 0;
        bool silentSoFar = true;

        // The channel to record this buffer, from each channel's level and the buffer's length.
        int next(std::span<const float> levels, double seconds);
        bool operator==(const ChannelPick&) const = default;
    };

    // Nothing when the format is unusable or no converter to 16 kHz can be made.
    static std::unique_ptr<TapConverter> make(platform::StreamFormat input,
        Resampler::Quality quality = Resampler::Quality::speech);

    // One device buffer as 16 kHz mono samples; nothing for a buffer of another format or a
    // failed conversion. `steer` lets the channel pick move (while recording or monitoring).
    std::optional<std::vector<float>> convert(const platform::PcmBuffer& buffer, bool steer);

    // Room for the converted form of `frames` frames at `rate`: the exact length plus slack.
    static uint32_t capacityFor(uint32_t frames, double rate);

    const platform::StreamFormat& input() const { return input_; }
    const ChannelPick& pick() const { return pick_; }

private:
    TapConverter(platform::StreamFormat input, std::unique_ptr<Resampler> resampler);
    // The samples of the one channel to record, as Resampler::carried() gives them.
    std::span<const float> monoSamples(const platform::PcmBuffer& buffer, bool steer);

    platform::StreamFormat input_;
    std::unique_ptr<Resampler> resampler_;
    ChannelPick pick_;
    std::vector<float> levels_; // scratch, one per channel
    std::vector<char> asCarried_; // scratch, one per channel: whether it is carried as it is
    std::vector<float> carried_; // scratch, the recorded channel as carried
    bool carrying_ = false; // the recorded channel needed carrying at the last buffer
    std::vector<float> output_; // scratch, the converter's output before it is handed on
};

} // namespace velmot
