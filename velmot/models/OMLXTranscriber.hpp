#pragma once

#include "velmot/models/Transcriber.hpp"

#include <string>
#include <string_view>

namespace velmot {

// The engine of the models the user's oMLX server serves. It holds nothing but the model's
// names: the server is asked at every call, so it is always ready, and a take never waits for
// it. Calls may overlap (a preview pass and a take's final transcription); nothing orders them.
// Every failure is an OMLX::Trouble passed on unchanged.
class OMLXTranscriber final : public Transcriber {
public:
    // `modelID` is "omlx:" followed by the name the server serves the model by.
    OMLXTranscriber(std::string modelID, TranscriberEngines engines);

    const std::string& modelID() const { return modelID_; }
    const std::string& served() const { return served_; }

    bool isReady() const override { return true; }
    // Checks that the server still serves the model (missing when not), then asks it to load the
    // model between the two warm-up lines; whether the load worked is not looked at. A served name
    // that cannot be used in a request path throws OMLX::modelPath()'s badReply before any request,
    // here as in transcribe().
    void warmUp() override;
    // The server's text for the samples, sent as a 16-bit PCM WAV file. CancellationError when
    // `stop` ended the request.
    std::string transcribe(std::span<const float> samples, std::stop_token stop = {}) override;

private:
    OMLX::Link link() const;
    void say(std::string_view line) const;

    std::string modelID_;
    std::string served_;
    TranscriberEngines engines_;
};

} // namespace velmot
