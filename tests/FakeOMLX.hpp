/*
 * Plays an oMLX server for tests by choosing a canned reply from each request's target, with the
 * replies held in fields that a test can overwrite beforehand to stage other model lists or
 * failures.
 */
#pragma once

#include "velmot/platform/kit/LoopbackServer.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace velmot::test {

constexpr std::string_view kServing = R"({"models":[
    {"id":"parakeet-tdt","model_type":"audio_stt"},
    {"id":"whisper-large-v3","model_type":"audio_stt"},
    {"id":"qwen3-8b","model_type":"llm"}]})";

// A server playing oMLX: the status list, loads and transcriptions answered by the test.
struct FakeOMLX {
    std::string status = std::string(kServing);
    loopback::Answer load { 200, R"({"status":"loaded"})" };
    loopback::Answer transcription { 200, R"({"text":" hello there "})" };
    std::function<void(const loopback::SeenRequest&)> onRequest;

    loopback::Answer answer(const loopback::SeenRequest& request) const
    {
        // Called before the target is looked at, so a test also sees requests that end in 404.
        if (onRequest)
            onRequest(request);
        if (request.target == "/v1/models/status")
            return { 200, status };
        // Matches the ending only, so one answer serves every model's load.
        if (request.target.ends_with("/load"))
            return load;
        if (request.target == "/v1/audio/transcriptions")
            return transcription;
        return { 404, "" };
    }
};

} // namespace velmot::test
