#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The spoken phrase that ends a hands-free take ("over and out"), cut off the end of its text.
struct StopPhrase {
    // The phrase's words, lower-cased, in spoken order; never empty.
    std::vector<std::string> tokens;

    // The stop phrase of a configured text; nothing when the text has no letter or digit.
    static std::optional<StopPhrase> from(std::string_view text);

    // The text lower-cased and split at every character that is not a letter, mark or digit,
    // without empty pieces.
    static std::vector<std::string> normalize(std::string_view text);

    // The text without the phrase at its very end, trimmed. The words are compared as normalize()
    // gives them, in any case; only white space and punctuation may stand between them, after the
    // last up to the end of the text, and just before the first (these go along). The first word
    // needs no word boundary before it, so the phrase "out" takes the end off "without". A phrase
    // said earlier in the text, or followed by a symbol or emoji, stays. Linear in the text's length.
    std::string strip(std::string_view text) const;
    // The same in place: a long take is not copied.
    void stripIn(std::string& text) const;

    // Whether the phrase is heard at the end of a (live preview) text: the text's last words, as
    // normalize() splits it, are the phrase's words in order. Unlike strip(), whole words only, and
    // anything that is not a letter, mark or digit may stand around them: a hands-free take can end
    // on a phrase that strip() then leaves in the text.
    bool heardAtEnd(std::string_view text) const;
};

} // namespace velmot
