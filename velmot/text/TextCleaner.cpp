#include "velmot/text/TextCleaner.hpp"

#include "velmot/platform/Unicode.hpp"

#include <unicode/utf8.h>

#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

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

// No marker word is longer than this in UTF-16 units; longer words are not looked at. A word of
// more UTF-8 bytes than three a unit is longer.
constexpr int32_t kLongestMarker = 16;
constexpr size_t kLongestMarkerBytes = 3 * kLongestMarker;
// Canonical composition joins at most four scalars into one character: a longer character
// cannot be one of the umlauts.
constexpr size_t kLongestComposable = 16;

bool isUmlaut(std::string_view character)
{
    static const UnicodeString umlauts = unicode::fromUtf8("äöüßÄÖÜ");
    if (character.size() > kLongestComposable)
        return false;
    UnicodeString units = unicode::fromUtf8(character);
    if (units.length() == 1)
        return umlauts.indexOf(units.charAt(0)) >= 0;
    UnicodeString single = unicode::composed(units);
    return single.length() == 1 && umlauts.indexOf(single.charAt(0)) >= 0;
}

// Mit and mit count as a marker word, MIT and mIt do not: capitals are taken for an acronym.
bool isMarker(std::string_view word, std::string& lower)
{
    if (word.size() > kLongestMarkerBytes)
        return false;
    UnicodeString units = unicode::fromUtf8(word);
    if (units.length() > kLongestMarker)
        return false;
    lower = unicode::toUtf8(unicode::lowercased(units));
    if (!germanWords().contains(lower))
        return false;
    auto bounds = unicode::characterBounds(units);
    for (size_t i = 1; i + 1 < bounds.size(); ++i)
        if (!unicode::isLowercase(units.tempSubStringBetween(bounds[i], bounds[i + 1])))
            return false;
    return true;
}

// Whether the character (a non-empty well-formed UTF-8 cluster) begins with a letter, mark or digit.
bool joinsWord(std::string_view character)
{
    UChar32 c;
    int32_t at = 0;
    U8_NEXT(character.data(), at, static_cast<int32_t>(character.size()), c);
    return unicode::isWordCharacter(c);
}

// Where the first letter of `text` lies, as byte offsets; none when it has no letter, or when that
// letter goes on a word begun by a digit or a mark ("3pm", "2nd").
std::optional<std::pair<size_t, size_t>> firstLetter(std::string_view text)
{
    std::optional<std::pair<size_t, size_t>> found;
    bool afterWordCharacter = false;
    unicode::eachCharacter(text, [&](size_t start, size_t end) {
        auto character = text.substr(start, end - start);
        if (unicode::isLetter(character)) {
            if (!afterWordCharacter)
                found.emplace(start, end);
            return false;
        }
        afterWordCharacter = joinsWord(character);
        return true;
    });
    return found;
}

// Upper-cases the first letter of the well-formed `text` where it lies, when it is lower case.
void capitalizeFirstIn(std::string& text)
{
    auto letter = firstLetter(text);
    if (!letter)
        return;
    auto [start, end] = *letter;
    UnicodeString character = unicode::fromUtf8(std::string_view(text).substr(start, end - start));
    if (unicode::isLowercase(character))
        text.replace(start, end - start, unicode::toUtf8(unicode::uppercased(character)));
}

// readsGerman of a well-formed text.
bool readsWellFormedGerman(std::string_view text)
{
    // The fillers "äh" and "öhm" are no umlaut evidence; a bare "um" stays.
    std::string stripped = germanFillers().replaceAll(text, " ");

    // One walk over the characters; each is looked at in place, and only a word short enough
    // to be a marker is lower-cased.
    std::set<std::string> markers;
    bool hasUmlaut = false;
    size_t wordStart = std::string::npos, wordEnd = 0;
    auto endWord = [&] {
        std::string lower;
        if (wordStart != std::string::npos
            && isMarker(std::string_view(stripped).substr(wordStart, wordEnd - wordStart), lower))
            markers.insert(lower);
        wordStart = std::string::npos;
    };
    unicode::eachCharacter(stripped, [&](size_t start, size_t end) {
        auto character = std::string_view(stripped).substr(start, end - start);
        hasUmlaut = hasUmlaut || isUmlaut(character);
        if (!unicode::isLetter(character)) {
            endWord();
            return true;
        }
        if (wordStart == std::string::npos)
            wordStart = start;
        wordEnd = end;
        return true;
    });
    endWord();

    if (markers.size() >= 2)
        return true;
    return markers.size() == 1 && hasUmlaut;
}

} // namespace

bool readsGerman(std::string_view text)
{
    if (unicode::isValidUtf8(text))
        return readsWellFormedGerman(text);
    return readsWellFormedGerman(unicode::wellFormed(std::string(text)));
}

std::string capitalizeFirst(std::string_view text)
{
    std::string result = unicode::wellFormed(std::string(text));
    capitalizeFirstIn(result);
    return result;
}

// Each pass reads one copy of the text and writes the next, in UTF-8: a long transcript is held
// at most twice at a time.
std::string removeFillers(std::string text)
{
    text = unicode::wellFormed(std::move(text));
    bool german = readsWellFormedGerman(text);
    if (german)
        text = afterUm().replaceAll(text, "$1 ");
    // Always the full list here: even a German take loses an "um" standing alone between commas.
    text = fillerBetweenCommas().replaceAll(text, ", ");
    text = (german ? germanFillers() : allFillers()).replaceAll(text, "");
    text = spaceBeforePunctuation().replaceAll(text, "$1");
    text = whiteSpaceRun().replaceAll(text, " ");
    unicode::trim(text, unicode::Spaces::whiteSpace);
    capitalizeFirstIn(text);
    return text;
}

} // namespace velmot::TextCleaner
