#include "velmot/audio/FilePlayback.hpp"

#include "velmot/audio/AudioFileLoader.hpp"
#include "velmot/audio/Resampler.hpp"

namespace velmot {

platform::sim::SimAudio::FilePlayback audioFilePlayback()
{
    return {
        [](const std::filesystem::path& path) { return AudioFileLoader::load16kMono(path); },
        [](const std::vector<float>& samples, double rate) {
            auto resampler = Resampler::make(16000, rate);
            std::vector<float> converted(static_cast<size_t>(static_cast<double>(samples.size()) * rate / 16000) + 1024);
            auto written = resampler ? resampler->process(samples, converted) : std::nullopt;
            converted.resize(written.value_or(0));
            if (resampler)
                resampler->flush(converted);
            return converted;
        },
    };
}

} // namespace velmot
