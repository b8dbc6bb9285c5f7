#pragma once

#include "velmot/platform/Error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmot::AudioFileLoader {

// Why a file did not load. Its one-line description names the file and, where the decoder gave
// one, the decoder's own reason.
class LoadError : public Error {
public:
    enum class Kind {
        openFailed, // not an audio file the program reads, or it cannot be opened
        readFailed, // its audio cannot be read to the end
        unreadable, // no audio can be taken from what was read
        converterCreationFailed, // no conversion to 16 kHz mono
        rateTooLow, // it claims fewer than 1000 samples a second
        tooLong, // it decodes past 4 hours
    };
    LoadError(Kind kind, const std::filesystem::path& path, const std::string& reason = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Every sample of the audio file at `path` (wav, aiff, caf, m4a/AAC, mp3, flac, ogg ...) as
// 16 kHz mono 32-bit float: channels averaged, rate converted. A file that already is 16 kHz mono
// float comes back unchanged; a file without frames as no samples. The whole file is held in
// memory; the work is linear in the file's length. A file that claims a rate below 1000 Hz or runs
// past 4 hours is refused, and a partial last frame (a file cut mid-frame) is dropped. Throws
// LoadError. Any thread.
// The lowest rate a file may claim and the longest audio it may decode to.
inline constexpr int kLowestRate = 1000;
inline constexpr double kLongestSeconds = 4 * 3600;
struct Limits {
    int lowestRate = kLowestRate;
    double longestSeconds = kLongestSeconds;
};
std::vector<float> load16kMono(const std::filesystem::path& path, const Limits& limits = {});

} // namespace velmot::AudioFileLoader
