#pragma once

#include <filesystem>
#include <string_view>

namespace velmot::platform {

// Where the on-device speech engines keep their files. Every folder that names an engine's
// files is derived from these, once.
namespace SpeechEngineFolders {
    // The Parakeet engine's name, and its models folder below the user's Application Support.
    inline constexpr std::string_view parakeetEngineName = "Parakit";
    inline constexpr std::string_view parakeetModels = "Parakit/Models";
    // The Core ML Whisper model repository the Whisper engine downloads from: owner, then name.
    // Its folder below a download base is "models/<owner>/<name>".
    inline constexpr std::string_view whisperRepositoryOwner = "coreml-speech";
    inline constexpr std::string_view whisperRepositoryName = "whisper-coreml";
}

enum class ParakeetVersion { v2, v3 };

// The on-device recogniser of Parakeet TDT models. Any thread.
class ParakeetEngine {
public:
    virtual ~ParakeetEngine() = default;

    // The folder of a version's files: "parakeet-tdt-0.6b-v2" or "-v3".
    static std::string_view folderName(ParakeetVersion version)
    {
        return version == ParakeetVersion::v2 ? "parakeet-tdt-0.6b-v2" : "parakeet-tdt-0.6b-v3";
    }

    // Where the engine keeps and looks for a version's files.
    virtual std::filesystem::path defaultModelsDirectory(ParakeetVersion version) const = 0;
    // True only when every file the engine loads for the version is in `folder`.
    virtual bool modelsExist(const std::filesystem::path& folder, ParakeetVersion version) const = 0;
};

} // namespace velmot::platform
