#include "velmot/platform/sim/SimSpeech.hpp"

#include "velmot/platform/Environment.hpp"

namespace velmot::platform::sim {

namespace fs = std::filesystem;

const std::vector<std::string>& SimSpeech::parakeetFiles(ParakeetVersion)
{
    static const std::vector<std::string> files = {
        "Preprocessor.mlmodelc",
        "Encoder.mlmodelc",
        "Decoder.mlmodelc",
        "JointDecision.mlmodelc",
        "parakeet_vocab.json",
    };
    return files;
}

fs::path SimSpeech::defaultModelsDirectory(ParakeetVersion version) const
{
    return Environment::home() / "Library/Application Support" / SpeechEngineFolders::parakeetModels
        / folderName(version);
}

bool SimSpeech::modelsExist(const fs::path& folder, ParakeetVersion version) const
{
    for (const auto& name : parakeetFiles(version)) {
        std::error_code error;
        if (!fs::exists(folder / name, error))
            return false;
    }
    return true;
}

} // namespace velmot::platform::sim
