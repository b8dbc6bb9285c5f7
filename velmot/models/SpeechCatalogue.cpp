/*
 * Turns each model of the shared registry into an entry for the simulated speech engines: Parakeet
 * models get a version, and Whisper models with a Whisper id get a function that works out their
 * folders.
 */
#include "velmot/models/SpeechCatalogue.hpp"

#include "velmot/models/ModelRegistry.hpp"

namespace velmot {

namespace {
}

platform::sim::SimSpeech::Catalogue speechCatalogue()
{
    using SimSpeech = platform::sim::SimSpeech;
    SimSpeech::Catalogue catalogue;
    for (const auto& model : ModelRegistry::shared()) {
        SimSpeech::CatalogueModel entry { model.id, std::nullopt, model.whisperModelID, model.sizeMB * TranscriptionModel::kBytesPerMB, nullptr };
        if (model.engine == Engine::parakeet)
            entry.parakeet = model.id.ends_with("-v2") ? platform::ParakeetVersion::v2 : platform::ParakeetVersion::v3;
        // The model is captured by value, so the function does not depend on the loop's reference
        // when it is called later.
        if (model.engine == Engine::whisper && model.whisperModelID)
            entry.whisperFolders = [model](const std::filesystem::path& base) {
                auto folders = *model.hubFolders(base);
                return SimSpeech::WhisperFolders { folders.weights, folders.cache, folders.tokenizer };
            };
        catalogue.models.push_back(std::move(entry));
    }
    catalogue.modelsHome = [](const std::filesystem::path& home) { return ModelStore::modelsHome(home); };
    return catalogue;
}

} // namespace velmot
