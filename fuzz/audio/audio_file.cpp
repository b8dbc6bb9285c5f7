// An audio file of any kind, loaded through FFmpeg from a file in memory-backed scratch space. The
// first byte picks the check. Odd: the rest is the file, and it loads or fails with a LoadError;
// what loads is finite and no longer than its limit allows. Even: the rest gives 16-bit samples
// written as a WAV (bit 1: two channels, bit 2: at 8 kHz), which come back at 16 kHz mono: the
// same samples, the channels averaged, or twice as many at 8 kHz, each finite and within the
// converter's overshoot of full scale.
#include "FuzzSupport.hpp"

#include "velmot/audio/AudioFileLoader.hpp"
#include "velmot/audio/Resampler.hpp"
#include "velmot/audio/WAVWriter.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

using namespace velmot;

namespace {

void put(const std::filesystem::path& file, const void* data, size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush())
        std::abort();
}

void little(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int n = 0; n < bytes; ++n)
        out.push_back(static_cast<uint8_t>(value >> (8 * n)));
}

// A 16-bit PCM WAV of interleaved `samples`.
std::vector<uint8_t> wav(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels)
{
    std::vector<uint8_t> out;
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    for (char c : std::string_view("RIFF"))
        out.push_back(static_cast<uint8_t>(c));
    little(out, 36 + bytes, 4);
    for (char c : std::string_view("WAVEfmt "))
        out.push_back(static_cast<uint8_t>(c));
    little(out, 16, 4);
    little(out, 1, 2);
    little(out, channels, 2);
    little(out, rate, 4);
    little(out, rate * channels * 2, 4);
    little(out, channels * 2u, 2);
    little(out, 16, 2);
    for (char c : std::string_view("data"))
        out.push_back(static_cast<uint8_t>(c));
    little(out, bytes, 4);
    for (auto sample : samples)
        little(out, static_cast<uint16_t>(sample), 2);
    return out;
}

bool allFinite(const std::vector<float>& samples)
{
    for (float sample : samples)
        if (!std::isfinite(sample))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto file = fuzz::scratch() / "take";
    if (size == 0)
        return 0;
    if (data[0] % 2) {
        put(file, data + 1, size - 1);
        // Twenty seconds stand in for the four hours a person may load: the same stop, reached in
        // a fraction of the time and memory. A few bytes may claim that length at a low rate, and
        // the sanitizers' resampling of minutes of it would stall the search on that one file.
        constexpr AudioFileLoader::Limits kLimits { .longestSeconds = 20 };
        try {
            auto loaded = AudioFileLoader::load16kMono(file, kLimits);
            // The converter's last block may run a little past the limit's own length.
            fuzz::check(loaded.size() <= static_cast<size_t>(kLimits.longestSeconds * 16000) + 16000,
                "what loads is within its limit");
            fuzz::check(allFinite(loaded), "what loads is finite");
        } catch (const AudioFileLoader::LoadError&) {
        }
        return 0;
    }

    const bool stereo = data[0] & 2;
    const bool slow = data[0] & 4;
    const uint16_t channels = stereo ? 2 : 1;
    std::vector<int16_t> samples((size - 1) / 2 / channels * channels);
    for (size_t n = 0; n < samples.size(); ++n)
        std::memcpy(&samples[n], data + 1 + 2 * n, 2);
    const size_t frames = samples.size() / channels;
    if (!stereo && !slow) {
        std::vector<float> floats(samples.size());
        for (size_t n = 0; n < samples.size(); ++n)
            floats[n] = static_cast<float>(samples[n]) / 32768.0f;
        auto bytes = WAVWriter::data(floats, 16000);
        put(file, bytes.data(), bytes.size());
        auto loaded = AudioFileLoader::load16kMono(file);
        fuzz::check(loaded.size() == floats.size(), "every sample comes back");
        for (size_t n = 0; n < loaded.size(); ++n)
            fuzz::check(std::fabs(loaded[n] - floats[n]) < 1e-4f, "each sample comes back as written");
        return 0;
    }

    auto bytes = wav(samples, slow ? 8000 : 16000, channels);
    put(file, bytes.data(), bytes.size());
    auto loaded = AudioFileLoader::load16kMono(file);
    fuzz::check(allFinite(loaded), "what loads is finite");
    if (!slow) {
        fuzz::check(loaded.size() == frames, "every frame comes back");
        for (size_t n = 0; n < loaded.size(); ++n) {
            float mean = (static_cast<float>(samples[2 * n]) + static_cast<float>(samples[2 * n + 1])) / 65536.0f;
            fuzz::check(std::fabs(loaded[n] - mean) < 1e-4f, "the channels come back averaged");
        }
        return 0;
    }
    // Doubling the rate makes two samples of each, give or take the converter's edges. Samples
    // within full scale come out within the filter's overshoot of it.
    fuzz::check(loaded.size() + 2 >= 2 * frames && loaded.size() <= 2 * frames + 2, "8 kHz comes back twice as long");
    for (float sample : loaded)
        fuzz::check(std::fabs(sample) <= Resampler::kOvershoot, "a converted sample stays near the range");
    return 0;
}
