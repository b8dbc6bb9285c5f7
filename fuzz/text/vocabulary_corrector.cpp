// The vocabulary file's lines, their count and a transcript corrected with them. The corrector
// must give what the plain reading of its rules gives (every span length tried from the longest, a
// key built per span, then the one-edit match), only faster.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <algorithm>
#include <map>

using namespace velmot;
using icu::UnicodeString;

namespace {

// Vocabulary as the slow matcher wants it. Terms stay in file order, because the fuzzy pass takes
// the first that fits, while the exact map serves whole phrases, aliases included.
struct Reference {
    struct Term {
        std::string text;
        std::vector<std::string> characters; // of the normal form
    };
    std::vector<Term> terms;
    std::map<std::string, std::string> exact;
    // Starts at 1 so that single words are still tried when no phrase has a normal form.
    size_t maxWords = 1;
};

// The bounds hold one more offset than there are characters, so each neighbouring pair cuts out
// one character; i + 1 keeps an empty list from underflowing.
std::vector<std::string> charactersOf(const std::string& text)
{
    auto bounds = unicode::characterBounds(std::string_view(text));
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

// Lines and normal forms come from the corrector's own functions, so what gets compared
// independently is the matching built on top of them.
Reference build(std::string_view file)
{
    Reference reference;
    for (const auto& line : VocabularyCorrector::lines(file)) {
        // Kept even if its normal form is empty, since the harness compares the number of terms
        // with termCount.
        reference.terms.push_back({ line.term, charactersOf(VocabularyCorrector::normalize(line.term)) });
        std::vector<std::string> phrases { line.term };
        phrases.insert(phrases.end(), line.aliases.begin(), line.aliases.end());
        for (const auto& phrase : phrases) {
            auto form = VocabularyCorrector::normalizedPhrase(phrase);
            if (form.empty())
                continue;
            // Assignment lets a later line take over a phrase that an earlier one also lists.
            reference.exact[form] = line.term;
            // Two spaces in a form mean three words.
            reference.maxWords = std::max(reference.maxWords, size_t(std::count(form.begin(), form.end(), ' ')) + 1);
        }
    }
    return reference;
}

// One edit is a replaced, added or missing character, or two neighbours swapped.
bool atMostOneEdit(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a == b)
        return true;
    if (a.size() == b.size()) {
        std::vector<size_t> at;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                at.push_back(i);
        if (at.size() == 1)
            return true;
        // "form" and "from" differ at 1 and 2 with the letters crossed over, so they count as one
        // swap.
        return at.size() == 2 && at[1] == at[0] + 1 && a[at[0]] == b[at[1]] && a[at[1]] == b[at[0]];
    }
    const auto& longer = a.size() > b.size() ? a : b;
    const auto& shorter = a.size() > b.size() ? b : a;
    if (longer.size() != shorter.size() + 1)
        return false;
    size_t i = 0;
    while (i < shorter.size() && longer[i] == shorter[i])
        ++i;
    // Past the common beginning, the longer one must match after skipping one character: "colour"
    // and "color" part at 4, and both then end in "r".
    return std::equal(shorter.begin() + long(i), shorter.end(), longer.begin() + long(i) + 1);
}

const std::string* fuzzy(const Reference& reference, const std::string& normal)
{
    auto w = charactersOf(normal);
    if (w.size() < 4)
        return nullptr;
    for (const auto& term : reference.terms) {
        const auto& t = term.characters;
        if (t.size() < 4)
            continue;
        if (t == w)
            return &term.text;
        if (t.front() != w.front())
            continue;
        if (std::max(t.size(), w.size()) - std::min(t.size(), w.size()) > 1)
            continue;
        // Only two four-character words get here, and they must share their last character too:
        // "form" may become "farm" but not "fork".
        if (t.size() <= 4 && w.size() <= 4 && t.back() != w.back())
            continue;
        if (atMostOneEdit(w, t))
            return &term.text;
    }
    return nullptr;
}

std::string correct(const Reference& reference, std::string_view input)
{
    UnicodeString text = unicode::fromUtf8(input);
    static const unicode::Pattern wordPattern("[\\p{L}\\p{M}\\p{N}'’-]+");
    struct Word {
        int32_t start, end;
        std::string normal;
    };
    std::vector<Word> words;
    auto matcher = wordPattern.matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    while (matcher && matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status), end = matcher->end(status);
        words.push_back({ start, end, VocabularyCorrector::normalize(unicode::toUtf8(UnicodeString(text, start, end - start))) });
    }
    struct Replacement {
        int32_t start, end;
        std::string term;
    };
    std::vector<Replacement> replacements;
    for (size_t i = 0; i < words.size();) {
        bool matched = false;
        // With two words left and maxWords 3, k starts at 2. It is at least 1 on entry, and
        // reaching 0 ends the loop before the unsigned value can wrap.
        for (size_t k = std::min(reference.maxWords, words.size() - i); k >= 1 && !matched; --k) {
            std::string key = words[i].normal;
            for (size_t j = i + 1; j < i + k; ++j)
                key += " " + words[j].normal;
            if (auto found = reference.exact.find(key); found != reference.exact.end()) {
                // The range runs from the first word's start to the last one's end, so separators
                // inside the span are replaced as well. It must be recorded before i moves on.
                replacements.push_back({ words[i].start, words[i + k - 1].end, found->second });
                i += k;
                matched = true;
            }
        }
        if (matched)
            continue;
        // Aliases take no part here: a near miss is measured against the terms alone, one spoken
        // word at a time.
        if (const auto* term = fuzzy(reference, words[i].normal))
            replacements.push_back({ words[i].start, words[i].end, *term });
        ++i;
    }
    if (replacements.empty())
        return std::string(input);
    // Back to front, because a term may differ in length from its span and would shift the offsets
    // of everything after it.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        text.replace(it->start, it->end - it->start, unicode::fromUtf8(it->term));
    return unicode::toUtf8(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    auto corrector = VocabularyCorrector::parse(input[0]);
    auto reference = build(input[0]);
    fuzz::check(VocabularyCorrector::termCount(input[0]) == reference.terms.size(), "the terms are counted as read");
    fuzz::check(corrector.has_value() == !reference.terms.empty(), "a file with terms gives a vocabulary");
    if (!corrector)
        return 0;
    fuzz::check(corrector->maxWords() == reference.maxWords, "the longest phrase is counted alike");
    // Runs for long inputs too, where no comparison follows, so a crash there still shows.
    auto corrected = corrector->correct(input[1]);
    // The plain reading builds a key per span: only affordable for short inputs.
    if (input[1].size() * reference.maxWords <= 200'000)
        fuzz::check(corrected == correct(reference, input[1]), "the correction is the one the rules give");
    return 0;
}
