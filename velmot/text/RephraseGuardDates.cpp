// Weekdays, months, people's names and the labels that stand before numbers ("Zimmer 3").
#include "velmot/text/RephraseGuardInternal.hpp"

#include "velmot/platform/Unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace velmot::RephraseGuard {

// The group's position is the value, so "monday" and "montag" both give 0 and "december" gives 18.
// Moving a group changes the numbers date() returns.
const std::map<std::string, int, std::less<>>& dates()
{
    static const std::map<std::string, int, std::less<>> table = [] {
        const std::vector<std::vector<const char*>> groups { { "monday", "mon", "montag" },
            { "tuesday", "tue", "tues", "dienstag" }, { "wednesday", "wed", "mittwoch" },
            { "thursday", "thu", "thur", "thurs", "donnerstag" }, { "friday", "fri", "freitag" },
            { "saturday", "sat", "samstag", "sonnabend" }, { "sunday", "sun", "sonntag" },
            { "january", "jan", "januar", "jänner" }, { "february", "feb", "februar" },
            { "march", "mar", "märz", "mär" }, { "april", "apr" }, { "may", "mai" }, { "june", "jun", "juni" },
            { "july", "jul", "juli" }, { "august", "aug" }, { "september", "sep", "sept" },
            { "october", "oct", "oktober", "okt" }, { "november", "nov" }, { "december", "dec", "dezember", "dez" } };
        std::map<std::string, int, std::less<>> made;
        for (size_t index = 0; index < groups.size(); ++index) {
            for (const char* word : groups[index])
                made.emplace(word, static_cast<int>(index));
        }
        return made;
    }();
    return table;
}

// Also everyday words or names, so date() wants a capital that the start of a sentence does not
// explain.
const WordSet& ambiguous()
{
    static const WordSet table { "may", "march", "mar", "sat", "sun", "wed", "jan" };
    return table;
}

// Used as prefixes, against words that begin with a stem without naming a date: "oktoberfest"
// begins with "oktober". Longer forms such as "sonntagsreden" are covered too.
const std::vector<std::string>& notDates()
{
    static const std::vector<std::string> table { "montage", "montagsmaler", "sonntagsbraten", "sonntagsfahrer",
        "sonntagsfrage", "sonntagskind", "sonntagskleid", "sonntagsrede", "oktoberfest", "augusta", "augustin",
        "augustus" };
    return table;
}

// Words often capitalised in greetings and closings; isName() asks for them last, so a title
// before one still makes it a name.
const WordSet& notNames()
{
    static const WordSet table { "ok", "okay", "regards", "wishes", "thanks", "cheers" };
    return table;
}

namespace {

// The date words long enough (more than five characters) to name a date at the start of a longer
// word: "Montagmorgen", "Septembers".
const std::vector<std::pair<std::string, int>>& stems()
{
    static const std::vector<std::pair<std::string, int>> table = [] {
        std::vector<std::pair<std::string, int>> made;
        for (const auto& [word, index] : dates()) {
            // There is one more bound than there are characters. Counting characters rather than
            // bytes keeps umlauts from lengthening a word: "montag" with six qualifies, "april"
            // with five does not.
            if (unicode::characterBounds(std::string_view(word)).size() - 1 > 5)
                made.emplace_back(word, index);
        }
        return made;
    }();
    return table;
}

} // namespace

bool startsUppercase(const Word& word)
{
    if (word.shown.empty())
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.shown.data());
    int32_t at = 0;
    UChar32 c;
    // Four bytes hold any UTF-8 character. A malformed start gives a negative value, which counts
    // as not upper-case.
    U8_NEXT(bytes, at, static_cast<int32_t>(std::min<size_t>(word.shown.size(), 4)), c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

std::optional<int> date(const Word& word)
{
    std::string text = lookupForm(word.text);
    // "in May" passes, while "we may" and a sentence starting with "May" do not.
    if (ambiguous().contains(text) && (word.initial || !startsUppercase(word)))
        return std::nullopt;
    if (auto found = dates().find(text); found != dates().end())
        return found->second;
    // Has to come after the exact lookup and before the stems, which would otherwise claim these
    // words.
    for (const auto& prefix : notDates()) {
        if (text.starts_with(prefix))
            return std::nullopt;
    }
    for (const auto& [stem, index] : stems()) {
        if (text.starts_with(stem))
            return index;
    }
    return std::nullopt;
}

bool isName(size_t index, std::span<const Word> words, bool german)
{
    if (index >= words.size())
        return false;
    const Word& word = words[index];
    if (!startsUppercase(word) || titles().contains(word.text))
        return false;
    // After a title a capitalised word is a name in both languages, even at the start of a
    // sentence.
    if (index > 0 && titles().contains(words[index - 1].text))
        return true;
    // German capitalises all nouns and a sentence capitalises its first word, so here the capital
    // says nothing about a name.
    if (german || word.initial)
        return false;
    if (word.text == "i" || word.text.starts_with("i'"))
        return false;
    return !notNames().contains(word.text);
}

bool isLabel(int64_t index, std::span<const Word> words)
{
    // tally() passes the position before a number, which is -1 when the number opens the text.
    if (index < 0 || static_cast<uint64_t>(index) >= words.size())
        return false;
    const Word& word = words[static_cast<size_t>(index)];
    // A sentence start explains the capital, and a pause cuts the word off from the number after
    // it.
    if (word.initial || word.pause)
        return false;
    return startsUppercase(word) && !value(word.text) && !date(word);
}

} // namespace velmot::RephraseGuard
