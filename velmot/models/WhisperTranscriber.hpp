#pragma once

#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/SpeechEngines.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmot {

// The Transcriber of the Whisper models. Its first warm-up waits for the launch-time move of
// model files, refuses a download the disk cannot hold, prepares the models home and has the
// engine download, load and prewarm the model there. Transcriptions may overlap.
class WhisperTranscriber final : public OnDeviceTranscriber {
public:
    WhisperTranscriber(TranscriptionModel model, TranscriberEngines engines);
    std::string transcribe(std::span<const float> samples, std::stop_token stop = {}) override;

    // Without the annotations the model writes for sounds that are not speech (text in square
    // brackets, parentheses, special tokens and between asterisks), white space runs made one
    // blank, trimmed. Brackets are not balanced: the first closing one ends an annotation.
    static std::string sanitize(std::string_view text);

protected:
    bool loadedLocked() const override { return pipeline_ != nullptr; }
    void load() override;

private:
    std::string modelID_;
    TranscriptionModel model_;
    std::shared_ptr<platform::WhisperPipeline> pipeline_;
};

} // namespace velmot
