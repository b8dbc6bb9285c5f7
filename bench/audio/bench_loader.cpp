#include "velmot/audio/AudioFileLoader.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The audio-file loader on a 10- and a 60-minute recording (48 kHz stereo 16-bit WAV, as a phone or
// a desktop recorder leaves it). The time should grow in step with the length, and the peak memory
// stay about the size of the 16 kHz output (64 KB a second): each load runs in a child process
// whose peak resident size is reported as `peak_MB` beside `output_MB`.

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

void putLE(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::filesystem::path recording(int minutes)
{
    const char* folder = std::getenv("TMPDIR");
    auto path = std::filesystem::path(folder ? folder : "/tmp") / ("velmot-bench-" + std::to_string(minutes) + "min.wav");
    const uint64_t frames = uint64_t(kRate) * 60 * static_cast<uint64_t>(minutes);
    const auto dataBytes = static_cast<uint32_t>(frames * kChannels * 2);
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) == 44 + uint64_t(dataBytes))
        return path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    putLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, kChannels, 2);
    putLE(out, kRate, 4);
    putLE(out, kRate * kChannels * 2, 4);
    putLE(out, kChannels * 2, 2);
    putLE(out, 16, 2);
    out.write("data", 4);
    putLE(out, dataBytes, 4);
    std::vector<int16_t> chunk(size_t(kRate) * kChannels);
    for (uint64_t second = 0; second < frames / kRate; ++second) {
        for (int i = 0; i < kRate; ++i) {
            double t = static_cast<double>(second * kRate + uint64_t(i)) / kRate;
            auto value = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * t));
            chunk[size_t(i) * kChannels] = value;
            chunk[size_t(i) * kChannels + 1] = static_cast<int16_t>(value / 2);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
    }
    return path;
}

void BM_LoadRecording(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    const auto path = recording(minutes);
    long peakKB = 0;
    for (auto _ : state) {
        pid_t child = ::fork();
        if (child == 0) {
            auto samples = velmot::AudioFileLoader::load16kMono(path);
            benchmark::DoNotOptimize(samples.data());
            ::_exit(samples.size() > 0 ? 0 : 1);
        }
        int status = 0;
        rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the recording did not load");
        peakKB = std::max(peakKB, usage.ru_maxrss);
    }
    state.counters["peak_MB"] = static_cast<double>(peakKB) / 1024;
    state.counters["output_MB"] = 16000.0 * 60 * minutes * sizeof(float) / (1024 * 1024);
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadRecording)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
