/*
 * Maps each rephrase style to its stored name, settings key and default phrases, with rawValue()
 * as the one source of the names that rephraseStyle() and key() use.
 */
#include "velmot/text/RephraseStyle.hpp"

namespace velmot {

std::string_view rawValue(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::rephrase:
        return "rephrase";
    case RephraseStyle::email:
        return "email";
    case RephraseStyle::shorter:
        return "shorter";
    }
    return "rephrase";
}

std::optional<RephraseStyle> rephraseStyle(std::string_view raw)
{
    for (RephraseStyle style : kRephraseStyles) {
        if (rawValue(style) == raw)
            return style;
    }
    return std::nullopt;
}

// Gives "rephrase_words_email" for email; changing rawValue() would leave phrases saved under the
// old key unread.
std::string key(RephraseStyle style)
{
    return "rephrase_words_" + std::string(rawValue(style));
}

std::vector<std::string> defaultWords(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::rephrase:
        return { "rephrase", "umformulieren" };
    case RephraseStyle::email:
        return { "as email", "als E-Mail" };
    case RephraseStyle::shorter:
        return { "shorter", "kürzer" };
    }
    return {};
}

} // namespace velmot
