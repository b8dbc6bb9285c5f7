#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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

// A version's networks and vocabulary once loaded, tagged with the version.
struct ParakeetModels {
    ParakeetVersion version = ParakeetVersion::v3;
    std::filesystem::path folder;
};

// One transcription's decoder state; never shared between transcriptions.
struct ParakeetDecoderState {
    int layers = 2;
};

// A recogniser of the Parakeet engine. After loadModels() it transcribes from any thread, each
// call with its own decoder state.
class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;
    // Throws the engine's error.
    virtual void loadModels(std::shared_ptr<const ParakeetModels> models) = 0;
    // A fresh decoder state for `layers` decoder layers; throws.
    virtual std::unique_ptr<ParakeetDecoderState> decoderState(int layers) = 0;
    // The transcript of 16 kHz mono samples, the state updated in place; throws, and stops early
    // with Cancelled when `stop` is requested.
    virtual std::string transcribe(
        std::span<const float> samples, ParakeetDecoderState& state, std::stop_token stop = {}) = 0;
};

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
    // One switch for the whole process: while on, nothing is fetched from the network.
    virtual void setOffline(bool offline) = 0;
    // Fetches the version's missing files into its default folder and returns that folder; at
    // once when everything is there. Throws the network's or the disk's error.
    virtual std::filesystem::path download(ParakeetVersion version, std::stop_token stop = {}) = 0;
    // Reads the version's files from `folder`. Throws when they do not open, and Cancelled when
    // `stop` is requested on the way.
    virtual std::shared_ptr<const ParakeetModels> load(
        const std::filesystem::path& folder, ParakeetVersion version, std::stop_token stop = {}) = 0;
    // Whether the version's files on disk open; may throw.
    virtual bool isValid(ParakeetVersion version) = 0;
    virtual std::unique_ptr<ParakeetRecognizer> makeRecognizer() = 0;
};

// What the Whisper engine is created with: the engine's model name and where its repository of
// models lives; the rest are the engine's defaults.
struct WhisperConfig {
    std::string modelName;
    std::filesystem::path downloadBase;
    bool prewarm = true;
    bool load = true;
    bool download = true;
};

// A loaded Whisper model. Transcribes from any thread, calls may overlap.
class WhisperPipeline {
public:
    virtual ~WhisperPipeline() = default;
    // The texts of the results in order; throws, and stops early with Cancelled when `stop` is
    // requested.
    virtual std::vector<std::string> transcribe(std::span<const float> samples, std::stop_token stop = {}) = 0;
};

// The on-device recogniser of Whisper models. Any thread.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
    // Downloads the model below the configuration's base when it is not there, loads and prewarms
    // it. Throws the network's, the disk's or the engine's error, and Cancelled when `stop` is
    // requested on the way.
    virtual std::unique_ptr<WhisperPipeline> create(const WhisperConfig& config, std::stop_token stop = {}) = 0;
};

} // namespace velmot::platform
