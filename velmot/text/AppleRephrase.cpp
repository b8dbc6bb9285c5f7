#include "velmot/text/AppleRephrase.hpp"

#include "velmot/text/RephrasePrompt.hpp"

namespace velmot::AppleRephrase {

using platform::LMAvailability;
using platform::LMError;

std::string Problem::detail() const
{
    switch (kind) {
    case Kind::other:
        return "Apple’s model isn’t available right now (" + reason + ").";
    case Kind::off:
        return "Apple Intelligence is off. Turn it on in System Settings › Apple Intelligence & Siri, or choose an "
               "oMLX model.";
    case Kind::unsupported:
        return "This Mac doesn’t support Apple Intelligence. Choose an oMLX model instead.";
    case Kind::downloading:
        return "Apple’s model is still downloading. Rephrase works once it has arrived.";
    }
    return {};
}

std::optional<Problem> problem(platform::LanguageModel& model)
{
    const auto [availability, reason] = model.availability();
    switch (availability) {
    case LMAvailability::available:
        return std::nullopt;
    case LMAvailability::deviceNotEligible:
        return Problem { Problem::Kind::unsupported, {} };
    case LMAvailability::notEnabled:
        return Problem { Problem::Kind::off, {} };
    case LMAvailability::notReady:
        return Problem { Problem::Kind::downloading, {} };
    case LMAvailability::other:
        return Problem { Problem::Kind::other, reason };
    }
    return Problem { Problem::Kind::other, reason };
}

std::shared_ptr<platform::LMSession> session(platform::LanguageModel& model, RephraseStyle style)
{
    return model.makeSession(RephrasePrompt::instructions(style));
}

std::string rewrite(platform::LanguageModel& model, std::string_view text, RephraseStyle style,
    const std::optional<Warm>& warm, std::stop_token stop)
{
    if (auto trouble = problem(model)) {
        switch (trouble->kind) {
        case Problem::Kind::off:
            throw RephraseFallback::unavailable("Apple Intelligence is off");
        case Problem::Kind::unsupported:
            throw RephraseFallback::unavailable("this Mac can’t run Apple’s model");
        case Problem::Kind::downloading:
            throw RephraseFallback::unavailable("Apple’s model is still downloading");
        case Problem::Kind::other:
            throw RephraseFallback::unavailable("Apple’s model isn’t available");
        }
    }
    // A session warmed for another style carries the wrong instructions.
    auto chosen = warm && warm->style == style && warm->session ? warm->session : session(model, style);
    try {
        return chosen->respond(RephrasePrompt::prompt(text), 0.2, std::move(stop));
    } catch (const platform::LMFailure& failure) {
        switch (failure.kind) {
        case LMError::v27ContextSizeExceeded:
            throw RephraseFallback::failed("too long for Apple’s model");
        case LMError::v27GuardrailViolation:
        case LMError::v27Refusal:
            throw RephraseFallback::refused();
        case LMError::other:
            throw;
        default:
            throw fallback(failure);
        }
    }
}

RephraseFallback fallback(const platform::LMFailure& failure)
{
    switch (failure.kind) {
    case LMError::exceededContextWindowSize:
        return RephraseFallback::failed("too long for Apple’s model");
    case LMError::assetsUnavailable:
        return RephraseFallback::unavailable("Apple’s model is still downloading");
    case LMError::guardrailViolation:
    case LMError::refusal:
        return RephraseFallback::refused();
    case LMError::unsupportedLanguageOrLocale:
        return RephraseFallback::failed("Apple’s model doesn’t support this language");
    case LMError::rateLimited:
    case LMError::concurrentRequests:
        return RephraseFallback::failed("Apple’s model is busy");
    default:
        return RephraseFallback::failed(failure.what());
    }
}

} // namespace velmot::AppleRephrase
