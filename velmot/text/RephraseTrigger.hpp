#pragma once

#include "velmot/text/RephraseStyle.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::RephraseTrigger {

// One word of a text: lower case ("e-mail", "E Mail" and "Mail" all read "email"), and its bytes in
// the text, [begin, end).
struct Word {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Word&) const = default;
};

struct Match {
    RephraseStyle style;
    std::string text; // what was said before the phrase, without the pause that separated them
    bool operator==(const Match&) const = default;
};

// The runs of letters, marks and digits of `text`, in order.
std::vector<Word> words(std::string_view text);

// The style whose trigger phrase ends the take after a pause, with words before it; nothing when
// the take ends in no trigger. Longer phrases are tried first.
std::optional<Match> match(std::string_view text, const std::map<RephraseStyle, std::vector<std::string>>& words);

} // namespace velmot::RephraseTrigger
