#include "velmot/text/StopPhrase.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmot {

using icu::UnicodeString;

namespace {

// What may stand around and between the phrase's words: white space and punctuation.
bool isSeparator(UChar32 c)
{
    return u_isUWhiteSpace(c) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// The text lower-cased as a whole (the casing of a letter may depend on its neighbours), with the
// edits that map offsets in the result back to the text.
UnicodeString lowercasedWithEdits(const UnicodeString& text, icu::Edits& edits)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = icu::CaseMap::toLower("", 0, text.getBuffer(), text.length(), nullptr, 0, nullptr, status);
    if (length <= 0 || (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)))
        return {};
    status = U_ZERO_ERROR;
    UnicodeString lower;
    char16_t* buffer = lower.getBuffer(length);
    length = icu::CaseMap::toLower("", 0, text.getBuffer(), text.length(), buffer, length, &edits, status);
    lower.releaseBuffer(U_SUCCESS(status) ? length : 0);
    return lower;
}

// Where, in UTF-16 units of `text`, the phrase at its end begins with what goes along with it;
// nothing when it is not there. The phrase comes off only where white space and punctuation alone
// stand around and between its words, so a symbol or emoji said before it ("5 €", "👍") stays with
// the take. One pass over the text: no pattern that could backtrack over a long run of spaces or
// punctuation.
std::optional<int32_t> cutIn(const std::vector<std::string>& tokens, const UnicodeString& text)
{
    icu::Edits edits;
    UnicodeString lower = lowercasedWithEdits(text, edits);
    auto pieces = unicode::wordSpans(lower);
    if (lower.isEmpty() || pieces.size() < tokens.size())
        return std::nullopt;

    auto piece = [&](size_t i) { return UnicodeString(lower, pieces[i].start, pieces[i].end - pieces[i].start); };
    // Whether lower[from, to) holds only white space and punctuation.
    auto onlySeparators = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; i = lower.moveIndex32(i, 1))
            if (!isSeparator(lower.char32At(i)))
                return false;
        return true;
    };
    const size_t first = pieces.size() - tokens.size();
    if (!onlySeparators(pieces.back().end, lower.length()))
        return std::nullopt;
    for (size_t k = 1; k < tokens.size(); ++k)
        if (piece(first + k) != unicode::fromUtf8(tokens[k]) || !onlySeparators(pieces[first + k - 1].end, pieces[first + k].start))
            return std::nullopt;
    // No word boundary before the first word: "out" takes the end off "without".
    if (!piece(first).endsWith(unicode::fromUtf8(tokens.front())))
        return std::nullopt;

    int32_t cut = pieces[first].end - unicode::fromUtf8(tokens.front()).length();
    // The white space and punctuation just before the phrase go with it; a symbol there stops them.
    while (cut > 0) {
        int32_t before = lower.moveIndex32(cut, -1);
        if (!isSeparator(lower.char32At(before)))
            break;
        cut = before;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto mapping = edits.getFineIterator();
    int32_t sourceCut = mapping.sourceIndexFromDestinationIndex(cut, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return sourceCut;
}

// Where the words that can hold the phrase begin in the well-formed `text`: just after the word
// before its last words, as many as the phrase has (0 when there is none), so that the text from
// there splits into the same last words, lower-cased alike, as the whole text does. Words part
// where a character that is not a letter, mark or digit stands, and lower-casing keeps each
// character on its side. Only a final sigma is lower-cased by what comes before it: a phrase with
// a sigma is looked for in the whole text.
size_t endOfWords(const std::vector<std::string>& tokens, std::string_view text)
{
    for (const auto& token : tokens)
        if (token.find("\u03C3") != std::string::npos || token.find("\u03C2") != std::string::npos)
            return 0;
    return unicode::beforeLastWords(text, tokens.size());
}

} // namespace

std::optional<StopPhrase> StopPhrase::from(std::string_view text)
{
    auto tokens = normalize(text);
    if (tokens.empty())
        return std::nullopt;
    return StopPhrase { std::move(tokens) };
}

std::vector<std::string> StopPhrase::normalize(std::string_view text)
{
    icu::Edits unused;
    UnicodeString lower = lowercasedWithEdits(unicode::fromUtf8(text), unused);
    std::vector<std::string> tokens;
    for (auto piece : unicode::wordSpans(lower))
        tokens.push_back(unicode::toUtf8(UnicodeString(lower, piece.start, piece.end - piece.start)));
    return tokens;
}

namespace {

// What strip() keeps of well-formed UTF-8 `input`: a part of it. Only the end of a long take is
// lower-cased and split: as many of its last words as the phrase has, from just after the word
// before them.
std::string_view kept(const std::vector<std::string>& tokens, std::string_view input)
{
    size_t from = endOfWords(tokens, input);
    UnicodeString tail = unicode::fromUtf8(input.substr(from));
    size_t end = input.size();
    if (auto cut = cutIn(tokens, tail))
        end = from + unicode::toUtf8(UnicodeString(tail, 0, *cut)).size();
    return unicode::trimmed(input.substr(0, end), unicode::Spaces::whiteSpace);
}

} // namespace

std::string StopPhrase::strip(std::string_view input) const
{
    if (!unicode::isValidUtf8(input)) {
        UnicodeString text = unicode::fromUtf8(input);
        auto cut = cutIn(tokens, text);
        return unicode::toUtf8(unicode::trimmed(cut ? UnicodeString(text, 0, *cut) : text));
    }
    return std::string(kept(tokens, input));
}

void StopPhrase::stripIn(std::string& text) const
{
    if (!unicode::isValidUtf8(text)) {
        text = strip(text);
        return;
    }
    std::string_view keep = kept(tokens, text);
    auto start = static_cast<size_t>(keep.data() - text.data());
    size_t size = keep.size();
    text.erase(start + size);
    text.erase(0, start);
}

bool StopPhrase::heardAtEnd(std::string_view text) const
{
    // The last words alone: a long preview is never split into all of its words.
    const auto words = normalize(unicode::isValidUtf8(text) ? text.substr(endOfWords(tokens, text)) : text);
    if (words.size() < tokens.size())
        return false;
    return std::equal(tokens.begin(), tokens.end(), words.end() - static_cast<std::ptrdiff_t>(tokens.size()));
}

} // namespace velmot
