#pragma once

#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

namespace velmot::platform {

// Whether the system's on-device language model can be used now, and why not.
enum class LMAvailability { available, deviceNotEligible, notEnabled, notReady, other };

// The generation errors of a session, and the newer error kinds of system version 27.
enum class LMError {
    exceededContextWindowSize, assetsUnavailable, guardrailViolation, unsupportedLanguageOrLocale, rateLimited,
    concurrentRequests, refusal, v27ContextSizeExceeded, v27GuardrailViolation, v27Refusal, other
};

// Thrown by respond(); what() is the error's localised description.
class LMFailure : public std::runtime_error {
public:
    LMFailure(LMError kind, const std::string& description)
        : std::runtime_error(description)
        , kind(kind)
    {
    }
    LMError kind;
};

// One conversation with the model, carrying its instructions; no tools. Any thread, one request at a time.
class LMSession {
public:
    virtual ~LMSession() = default;
    // Loads the model and the instructions ahead of the first request.
    virtual void prewarm() = 0;
    // The reply to one prompt; no sampling mode, no token limit. Throws LMFailure; a stop asked
    // for ends it early (with an error the caller ignores).
    virtual std::string respond(const std::string& prompt, double temperature, std::stop_token stop) = 0;
};

// The system's model for general use with permissive content transformations. Any thread.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The availability, with the reason's printed form for `other`.
    virtual std::pair<LMAvailability, std::string> availability() = 0;
    virtual std::shared_ptr<LMSession> makeSession(std::string instructions) = 0;
};

} // namespace velmot::platform
