/*
 * Supplies two callbacks: one loads a file as 16 kHz mono samples, the other converts such samples
 * to a requested rate. Each conversion makes its own resampler, so no filter state passes between
 * clips, and a failure gives an empty vector.
 */
#include "velmot/audio/FilePlayback.hpp"

#include "velmot/audio/AudioFileLoader.hpp"
#include "velmot/audio/Resampler.hpp"

#include <algorithm>
#include <span>

namespace velmot {

platform::sim::SimAudio::FilePlayback audioFilePlayback()
{
    return {
        [](const std::filesystem::path& path) { return AudioFileLoader::load16kMono(path); },
        [](const std::vector<float>& samples, double rate) {
            std::vector<float> converted;
            auto resampler = Resampler::make(16000, rate);
            if (!resampler)
                return converted;
            // Fed in pieces: handed a long file whole, libsoxr would grow its own buffer to hold it.
            constexpr size_t kPiece = 16000;
            converted.reserve(static_cast<size_t>(static_cast<double>(samples.size()) * rate / 16000) + 1024);
            // Room for one converted piece plus slack: at 48000 Hz, 48000 + 1024 floats. Output
            // beyond that waits in the resampler for the next piece or the flush.
            std::vector<float> out(static_cast<size_t>(kPiece * rate / 16000) + 1024);
            for (size_t at = 0; at < samples.size(); at += kPiece) {
                auto piece = std::span(samples).subspan(at, std::min(kPiece, samples.size() - at));
                auto written = resampler->process(piece, out);
                if (!written)
                    return std::vector<float> {};
                converted.insert(converted.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*written));
            }
            // The filter still holds back the clip's last samples; without this the result would
            // end early.
            resampler->flush(converted);
            return converted;
        },
    };
}

} // namespace velmot
