#pragma once

#include "velmot/text/RephraseStyle.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Judges a language model's rewrite of a take before it is typed: the numbers, spoken numbers,
// clock times, weekdays, months and names of the take as spoken must all survive, and none may
// be made up. Generous about form ("halb drei" and "14:30", "twelve thousand" and "$12,000"),
// strict about content. English and German. Pure functions over constant tables; any thread.
namespace velmot::RephraseGuard {

struct Verdict {
    std::string note; // for the user: "the rewrite dropped halb drei"
    std::string log;  // kinds only, never dictated words: "1 fact: dropped number word"
    bool operator==(const Verdict&) const = default;
};

// Nothing when the rewrite keeps every fact of the spoken text and adds none. Texts are UTF-8;
// invalid sequences read as replacement characters. Never throws.
std::optional<Verdict> verdict(std::string_view original, std::string_view rewrite, RephraseStyle style);

// The misses as texts: each fact as the text writes it, with "+" before one the rewrite added;
// empty when nothing is missed.
std::vector<std::string> kept(std::string_view original, std::string_view rewrite, RephraseStyle style);

} // namespace velmot::RephraseGuard
