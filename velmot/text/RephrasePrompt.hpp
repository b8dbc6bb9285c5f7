#pragma once

#include "velmot/text/RephraseStyle.hpp"

#include <string>
#include <string_view>

namespace velmot::RephrasePrompt {

// The instructions every style shares (649 bytes, ending in an empty line).
std::string_view base();
std::string task(RephraseStyle style);
// The style's two worked examples, English then German, as "Transcript:" / "Rewrite:" pairs.
std::string examples(RephraseStyle style);
// base + task + an empty line + examples: the system message, or the on-device session's instructions.
std::string instructions(RephraseStyle style);
// "Transcript: " + the take.
std::string prompt(std::string_view text);

} // namespace velmot::RephrasePrompt
