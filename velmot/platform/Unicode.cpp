/*
 * Text helpers over ICU for UTF-8, with offsets in bytes, and UTF-16, with offsets in code units.
 * A pattern is compiled once and each replacement gets its own matcher; when that fails, the text
 * comes back unchanged. Plain ASCII is walked directly and other text with a break iterator, code
 * points standing in when ICU fails. Composition sorts very long runs of marks itself before ICU's
 * normaliser sees them.
 */
#include "velmot/platform/Unicode.hpp"

#include "velmot/platform/Log.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace velmot::unicode {

bool isValidUtf8(std::string_view bytes)
{
    auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves `i` past the sequence and makes `c` negative when it is ill-formed,
        // overlong forms and encoded surrogates included.
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

icu::UnicodeString fromUtf8(std::string_view text)
{
    // Malformed bytes come out as U+FFFD; the conversion does not fail on them.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    return toUtf8(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // ICU counts in int32_t: a longer text goes in pieces, cut between a lead and a trail
        // surrogate never.
        size_t count = std::min<size_t>(text.size() - at, std::numeric_limits<int32_t>::max() / 4);
        if (at + count < text.size() && U16_IS_LEAD(text[at + count - 1]))
            --count;
        const UChar* units = text.data() + at;
        auto length = static_cast<int32_t>(count);
        UErrorCode status = U_ZERO_ERROR;
        int32_t size = 0;
        // The first pass only measures and leaves an overflow status, which must be cleared or the
        // second pass would do nothing. A unit gives at most three bytes, so a quarter of the
        // int32_t range per piece keeps `size` from overflowing. An unpaired surrogate becomes
        // U+FFFD.
        u_strToUTF8WithSub(nullptr, 0, &size, units, length, 0xFFFD, nullptr, &status);
        size_t start = out.size();
        out.resize(start + static_cast<size_t>(size));
        status = U_ZERO_ERROR;
        u_strToUTF8WithSub(out.data() + start, size, nullptr, units, length, 0xFFFD, nullptr, &status);
        at += count;
    }
    return out;
}

Pattern::Pattern(std::string_view pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    pattern_.reset(icu::RegexPattern::compile(fromUtf8(pattern), flags, where, status));
    // A pattern that does not compile leaves `pattern_` null, and both replacements then return
    // their text unchanged.
    if (U_FAILURE(status))
        pattern_.reset();
}

// The matcher refers to `text` without copying it, so `text` must stay alive and unchanged while
// the matcher is in use.
std::unique_ptr<icu::RegexMatcher> Pattern::matcher(const icu::UnicodeString& text) const
{
    if (!pattern_)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status))
        return nullptr;
    return matcher;
}

icu::UnicodeString Pattern::replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& replacement) const
{
    auto found = matcher(text);
    if (!found)
        return text;
    // ICU's own replaceAll drops an error of its search and keeps what it had: the search is
    // walked here, so that giving up is seen.
    UErrorCode status = U_ZERO_ERROR;
    // Each appendReplacement adds the text since the previous match, then the filled-in template;
    // appendTail adds what follows the last match.
    icu::UnicodeString result;
    while (found->find(status) && U_SUCCESS(status))
        found->appendReplacement(result, replacement, status);
    if (U_SUCCESS(status))
        return found->appendTail(result);
    tellGaveUp(status, text.length(), "units");
    return text;
}

// Works on the bytes without a round trip through UTF-16. The template knows only `$` and one
// digit: "$12" is group 1 followed by a literal 2, and a backslash is copied as it stands.
std::string Pattern::replaceAll(std::string_view text, std::string_view replacement) const
{
    if (!pattern_)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the matcher that reads through it, so it is closed after the matcher is
    // gone.
    icu::LocalUTextPointer input(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::RegexMatcher> found(pattern_->matcher(status));
    if (U_FAILURE(status))
        return std::string(text);
    found->reset(input.getAlias());
    // A UTF-8 text's native offsets are its byte offsets.
    auto piece = [&](int64_t start, int64_t end) {
        return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    };
    std::string out;
    out.reserve(text.size());
    // The end of the last match. Replacing "-" by "+" in "a-b" copies [0, 1), adds "+", sets this
    // to 2, and "b" follows after the loop.
    int64_t tail = 0;
    while (found->find(status) && U_SUCCESS(status)) {
        out.append(piece(tail, found->start64(status)));
        for (size_t i = 0; i < replacement.size(); ++i) {
            char c = replacement[i];
            if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
                int32_t group = replacement[++i] - '0';
                // The break leaves only the template loop; the failed status then ends the search,
                // and the half-built `out` is dropped for the original text.
                if (group > found->groupCount()) {
                    status = U_INDEX_OUTOFBOUNDS_ERROR; // as ICU's own templates fail
                    break;
                }
                // A group that took no part in the match starts at -1 and adds nothing.
                if (found->start64(group, status) >= 0)
                    out.append(piece(found->start64(group, status), found->end64(group, status)));
                continue;
            }
            out += c;
        }
        tail = found->end64(status);
    }
    if (U_FAILURE(status)) {
        tellGaveUp(status, static_cast<int64_t>(text.size()), "bytes");
        return std::string(text);
    }
    out.append(text.substr(static_cast<size_t>(tail)));
    return out;
}

void Pattern::tellGaveUp(UErrorCode status, int64_t length, const char* units) const
{
    // ICU gives up on some long inputs (its backtracking stack); the text stays as it was, and
    // the first time is told.
    if (!failureTold_->exchange(true))
        logStamped(std::string("a text pattern gave up (") + u_errorName(status) + ") on a text of "
            + std::to_string(length) + " " + units + ", which is left as it was: " + toUtf8(pattern_->pattern()));
}

namespace {

// Plain ASCII breaks between every two units except carriage return and line feed.
bool isSimpleAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) || c == '\r'; });
}

bool isSimpleAscii(const icu::UnicodeString& text)
{
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t unit = text.charAt(i);
        if (unit >= 0x80 || unit == u'\r')
            return false;
    }
    return true;
}

// Null when ICU cannot make one, and that lasts for the thread, since the attempt is not repeated.
// Calls on one thread share the object, so a caller must set its own text first and finish before
// other code asks for it.
icu::BreakIterator* characterIterator()
{
    // Break iterators are not thread-safe; each thread keeps its own.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

} // namespace

// `visit` gets the byte range [start, end) of each character in order and returns false to stop.
// An empty text makes no call.
void eachCharacter(std::string_view text, const std::function<bool(size_t, size_t)>& visit)
{
    // A copy of its own, so that a visit may find the characters of another text.
    if (std::unique_ptr<icu::BreakIterator> iterator {
            isSimpleAscii(text) || !characterIterator() ? nullptr : characterIterator()->clone() }) {
        UErrorCode status = U_ZERO_ERROR;
        icu::LocalUTextPointer utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        iterator->setText(utext.getAlias(), status);
        // If setText failed, nothing has been visited yet, so the code point walk below can start
        // from the beginning.
        if (U_SUCCESS(status)) {
            int32_t start = iterator->first();
            for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
                if (!visit(static_cast<size_t>(start), static_cast<size_t>(end)))
                    return;
            return;
        }
    }
    // ASCII, or (should ICU fail) code points.
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (!visit(static_cast<size_t>(start), static_cast<size_t>(i)))
            return;
    }
}

// Walks back from the end to the word before the last `count` words and returns the offset just
// after it, or 0 when there is none. For "one two three" and 2, "three" and "two" raise `seen` to
// 2, and the last letter of "one" returns 3.
size_t beforeLastWords(std::string_view text, size_t count)
{
    size_t seen = 0;
    bool inWord = false;
    for (auto at = static_cast<int32_t>(text.size()); at > 0;) {
        int32_t after = at;
        UChar32 c;
        U8_PREV(text.data(), 0, at, c);
        bool word = isWordCharacter(c);
        // The short circuit raises `seen` only where a word is entered from behind, not at each of
        // its characters.
        if (word && !inWord && seen++ == count)
            return static_cast<size_t>(after);
        inWord = word;
    }
    return 0;
}

std::vector<WordSpan> wordSpans(const icu::UnicodeString& text, bool (*inWord)(UChar32))
{
    std::vector<WordSpan> words;
    // -1 outside a word. If letters are word characters, "ab c" gives {0, 2} and {3, 4}, the
    // second closed after the loop because the text ends inside it.
    int32_t start = -1;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        bool word = inWord(text.char32At(at));
        if (word && start < 0)
            start = at;
        if (!word && start >= 0) {
            words.push_back({ start, at });
            start = -1;
        }
    }
    if (start >= 0)
        words.push_back({ start, text.length() });
    return words;
}

std::string wellFormed(std::string text)
{
    if (isValidUtf8(text))
        return text;
    std::string out;
    out.reserve(text.size());
    auto length = static_cast<int32_t>(text.size());
    // Each ill-formed sequence becomes one U+FFFD, so the text may grow: the bytes 61 FF 62 come
    // out as five.
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD"; // U+FFFD
        else
            out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    return out;
}

std::vector<int32_t> characterBounds(const icu::UnicodeString& text)
{
    // Starts with 0 and ends with the length: "e" followed by U+0301 gives {0, 2}, an empty text
    // {0}.
    std::vector<int32_t> bounds;
    if (auto* iterator = isSimpleAscii(text) ? nullptr : characterIterator()) {
        // No clone is needed here, as nothing in the loop can set another text on the shared
        // iterator.
        iterator->setText(text);
        for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
            bounds.push_back(at);
        return bounds;
    }
    // ASCII, or (should ICU fail) code points.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        bounds.push_back(i);
    bounds.push_back(text.length());
    return bounds;
}

std::vector<size_t> characterBounds(std::string_view text)
{
    std::vector<size_t> bounds { 0 };
    eachCharacter(text, [&bounds](size_t, size_t end) {
        bounds.push_back(end);
        return true;
    });
    return bounds;
}

size_t characterCount(std::string_view text)
{
    size_t count = 0;
    eachCharacter(text, [&count](size_t, size_t) {
        ++count;
        return true;
    });
    return count;
}

bool isLetter(const icu::UnicodeString& character)
{
    // Only the first code point counts, so marks after a letter do not matter. The property is
    // wider than the letter categories: the Roman numeral U+2160 has it too.
    return !character.isEmpty() && u_hasBinaryProperty(character.char32At(0), UCHAR_ALPHABETIC);
}

bool isLetter(std::string_view character)
{
    UChar32 c = -1;
    int32_t at = 0;
    U8_NEXT(character.data(), at, static_cast<int32_t>(character.size()), c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

icu::UnicodeString lowercased(const icu::UnicodeString& text)
{
    // toLower works in place, hence the copy. The root locale keeps the result independent of the
    // user's language, such as Turkish with its dotless i.
    icu::UnicodeString copy(text);
    return copy.toLower(icu::Locale::getRoot());
}

icu::UnicodeString uppercased(const icu::UnicodeString& text)
{
    // The result may be longer than the input: "ß" becomes "SS".
    icu::UnicodeString copy(text);
    return copy.toUpper(icu::Locale::getRoot());
}

bool isLowercase(const icu::UnicodeString& character)
{
    // The property also covers lowercase letters that have no uppercase form, such as U+0138.
    if (character.countChar32() == 1 && u_hasBinaryProperty(character.char32At(0), UCHAR_LOWERCASE))
        return true;
    // A character of several code points is judged by its mappings; digits and the empty string
    // fail because uppercasing does not change them.
    return lowercased(character) == character && uppercased(character) != character;
}

namespace {

// ICU's normaliser puts each run of marks in canonical order by insertion, when it checks a text
// as when it composes it, which costs the square of a run whose combining classes alternate. A run
// longer than this is put in order here first.
constexpr int32_t kLongestRunLeftToICU = 32;

// Whether some run of code points that join what stands before them (no decomposition boundary
// before each) is longer than ICU is left to order.
bool hasLongMarkRun(const icu::UnicodeString& text, const icu::Normalizer2& nfd)
{
    int32_t run = 0;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        // A boundary starts the count afresh; it takes 33 joining code points in a row to return
        // true.
        run = nfd.hasBoundaryBefore(text.char32At(at)) ? 0 : run + 1;
        if (run > kLongestRunLeftToICU)
            return true;
    }
    return false;
}

// The canonical decomposition of `text`: each character decomposed, and each run of marks sorted
// by combining class, stably, which is what canonical ordering is.
icu::UnicodeString decomposedInOrder(const icu::UnicodeString& text, const icu::Normalizer2& nfd)
{
    icu::UnicodeString out;
    std::vector<std::pair<uint8_t, UChar32>> marks;
    const auto flushMarks = [&] {
        // Marks of equal class must keep their order, since swapping them would make a different
        // text.
        std::ranges::stable_sort(marks, {}, &std::pair<uint8_t, UChar32>::first);
        for (const auto& mark : marks)
            out.append(mark.second);
        marks.clear();
    };
    icu::UnicodeString parts;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        const UChar32 c = text.char32At(at);
        if (!nfd.getDecomposition(c, parts))
            parts.setTo(c);
        for (int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
            const UChar32 part = parts.char32At(i);
            const uint8_t combiningClass = nfd.getCombiningClass(part);
            if (combiningClass == 0) {
                // Class 0 ends a run, so marks from a decomposition are sorted with those after
                // it: U+00E9 U+0323 becomes e, U+0301 (230), U+0323 (220), and comes out as e
                // U+0323 U+0301.
                flushMarks();
                out.append(part);
            } else {
                marks.emplace_back(combiningClass, part);
            }
        }
    }
    // The text may end within a run, whose marks are still waiting.
    flushMarks();
    return out;
}

} // namespace

icu::UnicodeString composed(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns both instances; they must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return text;
    // ICU's check orders the runs as its composition does; a text in canonical order only
    // appends to them.
    if (hasLongMarkRun(text, *nfd)) {
        icu::UnicodeString result = nfc->normalize(decomposedInOrder(text, *nfd), status);
        return U_SUCCESS(status) ? result : text;
    }
    if (nfc->isNormalized(text, status) && U_SUCCESS(status))
        return text;
    // An error left by the check would make normalize give up at once.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

namespace {

template <class Drop> icu::UnicodeString trimmedBy(const icu::UnicodeString& text, Drop drop)
{
    // Both ends move by whole code points: "  a " ends with `start` 2 and `end` 3. A text dropped
    // whole leaves them equal and gives an empty string.
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && drop(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = text.moveIndex32(end, -1);
        if (!drop(text.char32At(before)))
            break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

} // namespace

icu::UnicodeString trimmed(const icu::UnicodeString& text)
{
    return trimmedBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

icu::UnicodeString trimmedBlanks(const icu::UnicodeString& text)
{
    // Line breaks are not space separators, so they stay; a no-break space goes.
    return trimmedBy(text, [](UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

icu::UnicodeString trimmedWithPunctuation(const icu::UnicodeString& text)
{
    // u_ispunct covers punctuation but not symbols, and nothing inside the text is touched: "
    // (a+)! " becomes "a+".
    return trimmedBy(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0 || u_ispunct(c) != 0; });
}

} // namespace velmot::unicode
