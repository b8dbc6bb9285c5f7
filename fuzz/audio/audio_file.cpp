// An audio file of any kind, loaded through FFmpeg from a file in memory-backed scratch space. The
// first byte picks the check: odd, the rest is the file and it loads or fails with a LoadError;
// even, the rest gives 16-bit samples that go out as a 16 kHz mono WAV and come back the same.
#include "FuzzSupport.hpp"

#include "velmot/audio/AudioFileLoader.hpp"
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
            (void)AudioFileLoader::load16kMono(file, kLimits);
        } catch (const AudioFileLoader::LoadError&) {
        }
        return 0;
    }

    std::vector<float> samples((size - 1) / 2);
    for (size_t n = 0; n < samples.size(); ++n) {
        int16_t value;
        std::memcpy(&value, data + 1 + 2 * n, 2);
        samples[n] = static_cast<float>(value) / 32768.0f;
    }
    auto wav = WAVWriter::data(samples, 16000);
    put(file, wav.data(), wav.size());
    auto loaded = AudioFileLoader::load16kMono(file);
    fuzz::check(loaded.size() == samples.size(), "every sample comes back");
    for (size_t n = 0; n < loaded.size(); ++n)
        fuzz::check(std::fabs(loaded[n] - samples[n]) < 1e-4f, "each sample comes back as written");
    return 0;
}
