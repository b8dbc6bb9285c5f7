#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The three ways a take can be rewritten. Stored and shown by their raw values.
enum class RephraseStyle { rephrase, email, shorter };

// Every style, in the order the settings list them.
inline constexpr std::array<RephraseStyle, 3> kRephraseStyles = { RephraseStyle::rephrase, RephraseStyle::email,
    RephraseStyle::shorter };

// "rephrase", "email" or "shorter".
std::string_view rawValue(RephraseStyle);
// The style with exactly this raw value; nothing for any other text.
std::optional<RephraseStyle> rephraseStyle(std::string_view rawValue);

// The settings key of the style's trigger words: "rephrase_words_" followed by its raw value.
std::string key(RephraseStyle);
// The trigger words a style has while the settings name none of their own, English then German.
std::vector<std::string> defaultWords(RephraseStyle);

} // namespace velmot
