#pragma once

#include "velmot/platform/LanguageModel.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseStyle.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot::AppleRephrase {

// A session prepared ahead of a rewrite, for one style.
struct Warm {
    RephraseStyle style;
    std::shared_ptr<platform::LMSession> session;
};

// Why the on-device model cannot be used.
struct Problem {
    enum class Kind { other, off, unsupported, downloading };
    Kind kind;
    std::string reason; // the system's words, for other

    // The sentence the settings window shows.
    std::string detail() const;
    bool operator==(const Problem&) const = default;
};

// Nothing when the model can be used now. Any thread.
std::optional<Problem> problem(platform::LanguageModel& model);
// A new session with the style's instructions.
std::shared_ptr<platform::LMSession> session(platform::LanguageModel& model, RephraseStyle style);
// The model's raw reply to "Transcript: " + text, on the warm session when it was made for this
// style. Throws RephraseFallback for every failure the model reports, other errors unchanged.
std::string rewrite(platform::LanguageModel& model, std::string_view text, RephraseStyle style,
    const std::optional<Warm>& warm, std::stop_token stop = {});
// The fallback for a generation error.
RephraseFallback fallback(const platform::LMFailure& failure);

} // namespace velmot::AppleRephrase
