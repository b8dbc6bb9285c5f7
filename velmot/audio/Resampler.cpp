#include "velmot/audio/Resampler.hpp"

#include "velmot/audio/Lanes.hpp"

#include <algorithm>
#include <soxr.h>

namespace velmot {

namespace {

// High quality with a minimum-phase response and small transform blocks: the filter then holds
// back about 10 ms, so a take loses no more than a buffer at its end, while the passband keeps
// the whole speech band (to 7.2 kHz at 16 kHz output; a linear-phase filter would need it cut
// to 6.4 kHz for the same lag).
constexpr double kPassbandEnd = 0.9;
constexpr double kMinimumPhase = 0;
constexpr unsigned kLog2MinDftSize = 6;
constexpr unsigned kLog2LargeDftSize = 8;

soxr_t handle(void* soxr) { return static_cast<soxr_t>(soxr); }

} // namespace

std::unique_ptr<Resampler> Resampler::make(double inputRate, double outputRate, Quality quality)
{
    if (!(inputRate > 0) || !(outputRate > 0))
        return nullptr;
    if (inputRate == outputRate)
        return std::unique_ptr<Resampler>(new Resampler(inputRate, outputRate, nullptr));
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t spec = soxr_quality_spec(quality == Quality::meter ? SOXR_QQ : SOXR_HQ, 0);
    if (quality == Quality::speech) {
        spec.passband_end = kPassbandEnd;
        spec.phase_response = kMinimumPhase;
    }
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = kLog2MinDftSize;
    runtime.log2_large_dft_size = kLog2LargeDftSize;
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &spec, &runtime);
    if (error || !soxr) {
        soxr_delete(soxr);
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(inputRate, outputRate, soxr));
}

Resampler::Resampler(double inputRate, double outputRate, void* soxr)
    : inputRate_(inputRate)
    , outputRate_(outputRate)
    , soxr_(soxr)
{
}

Resampler::~Resampler() { soxr_delete(handle(soxr_)); }

void Resampler::carry(std::span<const float> samples, std::span<float> into)
{
    using lanes::Floats4;
    const Floats4 largest = { kLargestSample, kLargestSample, kLargestSample, kLargestSample };
    // carried() four lanes at a time, its comparisons in its order.
    auto carry4 = [&](size_t at) {
        const Floats4 sample = lanes::load(samples.data() + at);
        const Floats4 finite = lanes::floats(lanes::bits(sample) & (lanes::magnitude(sample) <= std::numeric_limits<float>::max()));
        lanes::store(into.data() + at, lanes::smaller(lanes::larger(finite, -largest), largest));
    };
    size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8) {
        carry4(i);
        carry4(i + 4);
    }
    for (; i < samples.size(); ++i)
        into[i] = carried(samples[i]);
}

std::optional<size_t> Resampler::process(std::span<const float> input, std::span<float> output, Input kind)
{
    if (kind == Input::any) {
        carried_.resize(input.size());
        carry(input, carried_);
        input = carried_;
    }
    if (!soxr_) {
        held_.insert(held_.end(), input.begin(), input.end());
        size_t n = std::min(held_.size(), output.size());
        std::copy_n(held_.begin(), n, output.begin());
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    size_t written = 0;
    static const float kNothing = 0; // a null input would mean the end of the stream
    // libsoxr takes all the input it can buffer; call again while some is left and room remains.
    for (;;) {
        size_t used = 0;
        size_t done = 0;
        soxr_error_t error = soxr_process(handle(soxr_), input.empty() ? &kNothing : input.data(), input.size(), &used,
            output.data() + written, output.size() - written, &done);
        if (error)
            return std::nullopt;
        written += done;
        input = input.subspan(std::min(used, input.size()));
        if (input.empty() || written == output.size() || (used == 0 && done == 0))
            return written;
    }
}

bool Resampler::flush(std::vector<float>& output)
{
    if (!soxr_) {
        output.insert(output.end(), held_.begin(), held_.end());
        held_.clear();
        return true;
    }
    float chunk[4096];
    for (;;) {
        size_t done = 0;
        if (soxr_process(handle(soxr_), nullptr, 0, nullptr, chunk, std::size(chunk), &done))
            return false;
        if (done == 0)
            return true;
        output.insert(output.end(), chunk, chunk + done);
    }
}

} // namespace velmot
