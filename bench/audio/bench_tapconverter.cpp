#include "velmot/audio/TapConverter.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <soxr.h>
#include <vector>

// The capture's conversion of one 10 ms buffer, 48 kHz stereo to 16 kHz mono, beside raw libsoxr
// doing the same job with the same settings: copy one channel, resample it into a buffer of the
// same capacity. What TapConverter adds (format check, channel levels and pick, the output
// vector) must stay small beside the resampling itself.

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kFrames = 480;
constexpr int kBuffers = 100; // one second of audio per iteration

// With `nonFinite`, every 97th sample of both channels is NaN: the converter finds them in the
// pass that takes the levels and silences them in one more.
std::vector<velmot::platform::PcmBuffer> oneSecond(bool nonFinite = false)
{
    std::vector<velmot::platform::PcmBuffer> buffers;
    for (int k = 0; k < kBuffers; ++k) {
        velmot::platform::PcmBuffer buffer({ kRate, 2 }, kFrames);
        buffer.setFrameLength(kFrames);
        for (uint32_t c = 0; c < 2; ++c) {
            auto samples = buffer.channel(c);
            for (uint32_t i = 0; i < kFrames; ++i)
                samples[i] = nonFinite && i % 97 == 0
                    ? NAN
                    : (c ? 0.4f : 0.1f) * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * (k * kFrames + i) / kRate));
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

void BM_TapConverter(benchmark::State& state, bool nonFinite)
{
    auto buffers = oneSecond(nonFinite);
    auto converter = velmot::TapConverter::make({ kRate, 2 });
    size_t out = 0;
    for (auto _ : state) {
        for (const auto& buffer : buffers) {
            auto converted = converter->convert(buffer, true);
            out += converted->size();
        }
    }
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(state.iterations() * kBuffers);
}
BENCHMARK_CAPTURE(BM_TapConverter, finite, false);
BENCHMARK_CAPTURE(BM_TapConverter, nanInBothChannels, true);

void BM_RawSoxr(benchmark::State& state)
{
    auto buffers = oneSecond();
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    quality.passband_end = 0.9;
    quality.phase_response = 0;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 6;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(kRate, 16000, 1, &error, &io, &quality, &runtime);
    std::vector<float> mono(kFrames);
    std::vector<float> output(velmot::TapConverter::capacityFor(kFrames, kRate));
    size_t out = 0;
    for (auto _ : state) {
        for (const auto& buffer : buffers) {
            auto channel = buffer.channel(1);
            std::copy(channel.begin(), channel.end(), mono.begin());
            size_t used = 0, done = 0;
            soxr_process(soxr, mono.data(), mono.size(), &used, output.data(), output.size(), &done);
            out += done;
        }
    }
    soxr_delete(soxr);
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(state.iterations() * kBuffers);
}
BENCHMARK(BM_RawSoxr);

// A converter made and its first 10 ms buffer converted, as the doctor's meter starts: the speech
// quality designs its filter there, the meter's quick interpolation designs none.
void BM_ConverterStart(benchmark::State& state, velmot::Resampler::Quality quality)
{
    auto buffers = oneSecond();
    size_t out = 0;
    for (auto _ : state) {
        auto converter = velmot::TapConverter::make({ kRate, 2 }, quality);
        out += converter->convert(buffers.front(), true)->size();
    }
    benchmark::DoNotOptimize(out);
}
BENCHMARK_CAPTURE(BM_ConverterStart, speech, velmot::Resampler::Quality::speech)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConverterStart, meter, velmot::Resampler::Quality::meter)->Unit(benchmark::kMicrosecond);

} // namespace
