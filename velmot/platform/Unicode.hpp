#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

// Small ICU helpers shared by the text clean-up. Texts travel through the program as UTF-8;
// patterns and case mapping work on ICU's UTF-16 strings. "Character" means a user-perceived
// character (a grapheme cluster).
namespace velmot::unicode {

icu::UnicodeString fromUtf8(std::string_view text);
// Whether the bytes are UTF-8 without a broken or overlong sequence.
bool isValidUtf8(std::string_view bytes);
std::string toUtf8(const icu::UnicodeString& text);
// The same from UTF-16 units, written straight into a string of the exact size (no copy of the
// units); a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// A compiled ICU regular expression. Immutable once built, so one instance may serve every
// thread at once (each use makes its own matcher). A pattern that fails to compile is invalid
// and then matches nothing.
class Pattern {
public:
    explicit Pattern(std::string_view pattern, uint32_t flags = 0);

    bool valid() const { return pattern_ != nullptr; }
    // Every non-overlapping match from the start replaced by `replacement` ("$1" is group 1).
    // When ICU gives up on the text, the text unchanged; the first such failure is logged.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& replacement) const;
    // The same over well-formed UTF-8, matched where it lies (no UTF-16 copy of a long text) and
    // written into one new string. In `replacement`, a "$" and a digit stand for that group (one
    // the pattern lacks fails, as ICU's own templates do); every other byte stands for itself.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    // A matcher over `text`, which must outlive it; null when the pattern is invalid.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;

private:
    void tellGaveUp(UErrorCode status, int64_t length, const char* units) const;

    std::unique_ptr<icu::RegexPattern> pattern_;
    std::unique_ptr<std::atomic<bool>> failureTold_ = std::make_unique<std::atomic<bool>>(false);
};

// The bounds of the characters of `text` as UTF-16 offsets: 0, end of the first character, ...,
// text.length(). Any thread.
std::vector<int32_t> characterBounds(const icu::UnicodeString& text);
// The same for UTF-8 text, as byte offsets.
std::vector<size_t> characterBounds(std::string_view text);
// How many characters the UTF-8 `text` holds, without holding their bounds.
size_t characterCount(std::string_view text);
// Calls `visit(start, end)` for each character of the UTF-8 `text` in order, byte offsets,
// without holding the bounds of the whole text, until `visit` gives false. Any thread.
void eachCharacter(std::string_view text, const std::function<bool(size_t, size_t)>& visit);
// Where the last `count` words of the well-formed UTF-8 `text` begin, as a byte offset: just after
// the word before them, 0 when it has no more words. Words are runs of letters, marks and digits,
// read from the end, so a long text is never split into all of its words.
size_t beforeLastWords(std::string_view text, size_t count);
// `text` with each broken UTF-8 sequence replaced by U+FFFD, as fromUtf8 reads it; the text
// itself, uncopied, when it has none.
std::string wellFormed(std::string text);

// Whether `c` belongs to a word: a letter, a mark or a digit (general categories L, M and N). Every
// character else parts words, so a mark stays with the letter it sits on (a vowel sign, an accent
// written apart).
inline bool isWordCharacter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// One word of a UTF-16 text: [start, end) in its units.
struct WordSpan {
    int32_t start;
    int32_t end;
};
// The words of `text` in order: the longest runs of code points that `inWord` takes (by default
// letters, marks and digits). One pass. Any thread.
std::vector<WordSpan> wordSpans(const icu::UnicodeString& text, bool (*inWord)(UChar32) = isWordCharacter);

// A character is a letter when its first scalar is Alphabetic.
bool isLetter(const icu::UnicodeString& character);
// The same for one character of UTF-8 text.
bool isLetter(std::string_view character);
// A character is lower case when it is one scalar with the Lowercase property, or when
// lower-casing leaves it unchanged and upper-casing changes it.
bool isLowercase(const icu::UnicodeString& character);

icu::UnicodeString lowercased(const icu::UnicodeString& text);
icu::UnicodeString uppercased(const icu::UnicodeString& text);
// The NFC form: canonically equivalent texts have the same one.
icu::UnicodeString composed(const icu::UnicodeString& text);

// Which characters trimmed() takes from the ends of a UTF-8 text.
enum class Spaces {
    blanks, // space and tab: HTTP's optional white space, a typed address
    xml, // space, tab, CR and line feed: XML's white space
    unicodeBlanks, // tab and the Unicode space separators: horizontal white space
    whiteSpace, // the Unicode White_Space property, line breaks included
};
// `text` without those characters at either end. Bytes that are not UTF-8 are never taken.
std::string_view trimmed(std::string_view text, Spaces spaces);
// The same, in place: nothing is copied but what moves to the front.
void trim(std::string& text, Spaces spaces);

// Without white space and line breaks at either end.
icu::UnicodeString trimmed(const icu::UnicodeString& text);
// Without horizontal white space (tab and space separators) at either end.
icu::UnicodeString trimmedBlanks(const icu::UnicodeString& text);
// Without white space, line breaks and punctuation (general category P) at either end.
icu::UnicodeString trimmedWithPunctuation(const icu::UnicodeString& text);

// A character that ends a line: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
constexpr bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

} // namespace velmot::unicode
