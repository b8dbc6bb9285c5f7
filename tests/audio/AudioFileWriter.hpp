#pragma once

#include <filesystem>
#include <vector>

namespace velmot::test {

// How a test audio file is encoded. The container follows the file name's extension.
enum class Encoding { float32, int16, aac, flac };

// Writes `interleaved` samples (frames × channels, −1…1) as an audio file with FFmpeg's own
// encoders and muxers, so that the loader reads files no code of ours wrote. Throws on failure.
void writeAudioFile(const std::filesystem::path& path, Encoding encoding, int rate, int channels,
    const std::vector<float>& interleaved);

} // namespace velmot::test
