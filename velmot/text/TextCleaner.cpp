#include "velmot/text/TextCleaner.hpp"

#include "velmot/platform/Unicode.hpp"

#include <set>
#include <unordered_set>

namespace velmot::TextCleaner {

using icu::UnicodeString;

namespace {

// German marker words. "um" is not among them: it is the one filler that is also German.
const std::unordered_set<std::string>& germanWords()
{
    static const std::unordered_set<std::string> words { "ich", "wir", "uns", "sich", "und", "nicht", "ist", "sind",
        "das", "dass", "der", "zu", "mit", "auch", "noch", "schon", "ihn", "sie", "uhr", "ein", "eine", "einen", "nach",
        "bei", "oder", "aber", "wenn", "dann", "bitte", "heute", "morgen", "jetzt", "hier", "doch", "kann", "muss",
        "habe", "haben", "wird", "gibt", "wie", "es", "komme", "kommt", "ziehe", "zieht", "gehe", "geht", "steige",
        "steigt", "drehe", "dreht" };
    return words;
}

constexpr std::string_view kFullList = "um+|umm+|uh+m*|erm+|äh+m*|öhm+";
constexpr std::string_view kGermanList = "umm+|uh+m*|erm+|äh+m*|öhm+";

// A filler joined to a letter by a hyphen is half of a word ("uh-huh", "um-hmm") and stays.
constexpr std::string_view kNotJoinedBefore = "(?<!\\p{L}[-\\u2010\\u2011])";
constexpr std::string_view kNotJoinedAfter = "(?![-\\u2010\\u2011]\\p{L})";

std::string filler(std::string_view alternation)
{
    return std::string(kNotJoinedBefore) + "\\b(?:" + std::string(alternation) + ")\\b" + std::string(kNotJoinedAfter);
}

std::string fillerPattern(std::string_view alternation)
{
    return "(?i)" + filler(alternation) + "[,.…]*\\s*";
}

// A German "um" followed by a filler set off by commas: the filler goes, the "um" stays.
const unicode::Pattern& afterUm()
{
    static const unicode::Pattern pattern("(?i)\\b(um)\\s*,\\s*\\b(?:umm+|uh+m*|erm+|äh+m*|öhm+)\\b\\s*,\\s*");
    return pattern;
}

const unicode::Pattern& germanFillers()
{
    static const unicode::Pattern pattern(fillerPattern(kGermanList));
    return pattern;
}

const unicode::Pattern& allFillers()
{
    static const unicode::Pattern pattern(fillerPattern(kFullList));
    return pattern;
}

const unicode::Pattern& fillerBetweenCommas()
{
    static const unicode::Pattern pattern("(?i),\\s*\\b(?:" + std::string(kFullList) + ")\\b\\s*,\\s*");
    return pattern;
}

const unicode::Pattern& spaceBeforePunctuation()
{
    // A run is tried only from its first character: tried from each of them, a long run of
    // spaces that ends in no punctuation would cost the square of its length.
    static const unicode::Pattern pattern("(?<!\\s)\\s++([,.!?;:])");
    return pattern;
}

const unicode::Pattern& whiteSpaceRun()
{
    static const unicode::Pattern pattern("\\s{2,}");
    return pattern;
}

// No marker word is longer than this in UTF-16 units; longer words are not looked at.
constexpr int32_t kLongestMarker = 16;

bool isUmlaut(const UnicodeString& character)
{
    static const UnicodeString umlauts = unicode::fromUtf8("äöüßÄÖÜ");
    if (character.length() == 1)
        return umlauts.indexOf(character.charAt(0)) >= 0;
    UnicodeString single = unicode::composed(character);
    return single.length() == 1 && umlauts.indexOf(single.charAt(0)) >= 0;
}

// Mit and mit count as a marker word, MIT and mIt do not: capitals are taken for an acronym.
bool isMarker(const UnicodeString& word, std::string& lower)
{
    lower = unicode::toUtf8(unicode::lowercased(word));
    if (!germanWords().contains(lower))
        return false;
    auto bounds = unicode::characterBounds(word);
    for (size_t i = 1; i + 1 < bounds.size(); ++i)
        if (!unicode::isLowercase(word.tempSubStringBetween(bounds[i], bounds[i + 1])))
            return false;
    return true;
}

bool readsGerman(const UnicodeString& text)
{
    // The fillers "äh" and "öhm" are no umlaut evidence; a bare "um" stays.
    UnicodeString stripped = germanFillers().replaceAll(text, u" ");

    // One walk over the characters; each is looked at in place, and only a word short enough
    // to be a marker is lower-cased.
    std::set<std::string> markers;
    bool hasUmlaut = false;
    int32_t wordStart = -1, wordEnd = -1;
    auto endWord = [&] {
        std::string lower;
        if (wordStart >= 0 && wordEnd - wordStart <= kLongestMarker
            && isMarker(stripped.tempSubStringBetween(wordStart, wordEnd), lower))
            markers.insert(lower);
        wordStart = -1;
    };
    unicode::eachCharacter(stripped, [&](int32_t start, int32_t end) {
        UnicodeString character = stripped.tempSubStringBetween(start, end);
        hasUmlaut = hasUmlaut || isUmlaut(character);
        if (!unicode::isLetter(character))
            return endWord();
        if (wordStart < 0)
            wordStart = start;
        wordEnd = end;
    });
    endWord();

    if (markers.size() >= 2)
        return true;
    return markers.size() == 1 && hasUmlaut;
}

UnicodeString capitalizeFirst(const UnicodeString& text)
{
    auto bounds = unicode::characterBounds(text);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        UnicodeString character(text, bounds[i], bounds[i + 1] - bounds[i]);
        if (!unicode::isLetter(character))
            continue;
        if (!unicode::isLowercase(character))
            return text;
        UnicodeString result(text, 0, bounds[i]);
        result.append(unicode::uppercased(character));
        result.append(text, bounds[i + 1], text.length() - bounds[i + 1]);
        return result;
    }
    return text;
}

} // namespace

bool readsGerman(std::string_view text) { return readsGerman(unicode::fromUtf8(text)); }

std::string capitalizeFirst(std::string_view text) { return unicode::toUtf8(capitalizeFirst(unicode::fromUtf8(text))); }

std::string removeFillers(std::string_view input)
{
    UnicodeString text = unicode::fromUtf8(input);
    bool german = readsGerman(text);
    if (german)
        text = afterUm().replaceAll(text, u"$1 ");
    // Always the full list here: even a German take loses an "um" standing alone between commas.
    text = fillerBetweenCommas().replaceAll(text, u", ");
    text = (german ? germanFillers() : allFillers()).replaceAll(text, UnicodeString());
    text = spaceBeforePunctuation().replaceAll(text, u"$1");
    text = whiteSpaceRun().replaceAll(text, u" ");
    return unicode::toUtf8(capitalizeFirst(unicode::trimmed(text)));
}

} // namespace velmot::TextCleaner
