#include "velmot/audio/TapConverter.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <soxr.h>
#include <vector>

// The capture's conversion of 10 ms buffers to 16 kHz mono, from 48 kHz stereo and from 44.1 kHz
// mono, beside raw libsoxr doing the same job with the same settings: copy one channel, resample it
// into a buffer of the same capacity. What TapConverter adds (format check, channel levels and
// pick, carrying NaN as silence, the output vector) must stay small beside the resampling itself.
//
// Each benchmark's loop body is one second of audio in counted(), kept out of line, and its
// converter or libsoxr has converted a second before, so an instruction count holds that second
// alone, in the steady state. With --benchmark_min_time=0 a benchmark runs one iteration, and
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*counted*'
//   bench_tapconverter --benchmark_min_time=0 --benchmark_filter='^BM_RawSoxr/stereo48k$'
// prints that second's instructions as its total.

namespace {

using velmot::platform::PcmBuffer;
using velmot::platform::StreamFormat;

constexpr StreamFormat kStereo48k { 48000, 2 };
constexpr StreamFormat kMono44k { 44100, 1 };
constexpr int kBuffers = 100; // one second of audio per iteration

uint32_t framesOf(StreamFormat format) { return static_cast<uint32_t>(format.sampleRate / kBuffers); }

// A 220 Hz tone, louder in the last channel. With `nonFinite`, every 97th sample of every channel
// is NaN: the converter finds them in the pass that takes the levels (or, from one channel, in the
// pass that looks for them) and silences them as it carries the recorded channel.
std::vector<PcmBuffer> oneSecond(StreamFormat format, bool nonFinite = false)
{
    const uint32_t frames = framesOf(format);
    std::vector<PcmBuffer> buffers;
    for (int k = 0; k < kBuffers; ++k) {
        PcmBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        for (uint32_t c = 0; c < format.channels; ++c) {
            const float amplitude = c + 1 == format.channels ? 0.4f : 0.1f;
            auto samples = buffer.channel(c);
            for (uint32_t i = 0; i < frames; ++i)
                samples[i] = nonFinite && i % 97 == 0
                    ? NAN
                    : amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * (k * frames + i) / format.sampleRate));
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// A benchmark's loop body, out of line so that callgrind can count it alone.
template <class Body> [[gnu::noinline]] size_t counted(const Body& body) { return body(); }

// One second through the converter, each converted buffer's vector made and freed as the capture's.
size_t convertSecond(velmot::TapConverter& converter, const std::vector<PcmBuffer>& buffers)
{
    size_t out = 0;
    for (const auto& buffer : buffers)
        out += converter.convert(buffer, true)->size();
    return out;
}

void BM_TapConverter(benchmark::State& state, StreamFormat format, bool nonFinite)
{
    auto buffers = oneSecond(format, nonFinite);
    auto converter = velmot::TapConverter::make(format);
    size_t out = convertSecond(*converter, buffers);
    for (auto _ : state)
        out += counted([&] { return convertSecond(*converter, buffers); });
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(state.iterations() * kBuffers);
}
BENCHMARK_CAPTURE(BM_TapConverter, stereo48k_finite, kStereo48k, false);
BENCHMARK_CAPTURE(BM_TapConverter, stereo48k_nan, kStereo48k, true);
BENCHMARK_CAPTURE(BM_TapConverter, mono44k_finite, kMono44k, false);
BENCHMARK_CAPTURE(BM_TapConverter, mono44k_nan, kMono44k, true);

// One second through libsoxr: the loudest channel copied out and resampled.
size_t resampleSecond(soxr_t soxr, const std::vector<PcmBuffer>& buffers, std::vector<float>& mono, std::vector<float>& output)
{
    size_t out = 0;
    for (const auto& buffer : buffers) {
        auto channel = buffer.channel(buffer.format().channels - 1);
        std::copy(channel.begin(), channel.end(), mono.begin());
        size_t used = 0, done = 0;
        soxr_process(soxr, mono.data(), mono.size(), &used, output.data(), output.size(), &done);
        out += done;
    }
    return out;
}

void BM_RawSoxr(benchmark::State& state, StreamFormat format)
{
    auto buffers = oneSecond(format);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    quality.passband_end = 0.9;
    quality.phase_response = 0;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 6;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(format.sampleRate, velmot::TapConverter::kOutputRate, 1, &error, &io, &quality, &runtime);
    std::vector<float> mono(framesOf(format));
    std::vector<float> output(velmot::TapConverter::capacityFor(framesOf(format), format.sampleRate));
    size_t out = resampleSecond(soxr, buffers, mono, output);
    for (auto _ : state)
        out += counted([&] { return resampleSecond(soxr, buffers, mono, output); });
    soxr_delete(soxr);
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(state.iterations() * kBuffers);
}
BENCHMARK_CAPTURE(BM_RawSoxr, stereo48k, kStereo48k);
BENCHMARK_CAPTURE(BM_RawSoxr, mono44k, kMono44k);

// A converter made and its first 10 ms buffer converted, as the doctor's meter starts: the speech
// quality designs its filter there, the meter's quick interpolation designs none.
void BM_ConverterStart(benchmark::State& state, velmot::Resampler::Quality quality)
{
    auto buffers = oneSecond(kStereo48k);
    size_t out = 0;
    for (auto _ : state) {
        auto converter = velmot::TapConverter::make(kStereo48k, quality);
        out += converter->convert(buffers.front(), true)->size();
    }
    benchmark::DoNotOptimize(out);
}
BENCHMARK_CAPTURE(BM_ConverterStart, speech, velmot::Resampler::Quality::speech)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConverterStart, meter, velmot::Resampler::Quality::meter)->Unit(benchmark::kMicrosecond);

} // namespace
