#pragma once

#include "velmot/platform/SpeechEngines.hpp"

#include <string>
#include <vector>

namespace velmot::platform::sim {

// The simulated speech engines. Their files are real, in the engines' folders under the home
// folder of the moment. Any thread.
class SimSpeech final : public ParakeetEngine {
public:
    // What the Parakeet engine loads for a version, relative to its folder (compiled models are
    // folders).
    static const std::vector<std::string>& parakeetFiles(ParakeetVersion version);

    std::filesystem::path defaultModelsDirectory(ParakeetVersion version) const override;
    bool modelsExist(const std::filesystem::path& folder, ParakeetVersion version) const override;
};

} // namespace velmot::platform::sim
