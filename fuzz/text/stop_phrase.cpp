// A configured stop phrase and a transcript: the one-pass strip gives what the phrase's pattern
// gives (white space and punctuation around and between its words, anchored at the end, matched
// in any case), and stripping never adds words.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/StopPhrase.hpp"

#include <algorithm>
#include <unicode/uchar.h>

using namespace velmot;

namespace {

bool isAscii(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
}

// Case-insensitive matching and lower-casing part ways only for letters beyond ASCII ("ſ" matches
// "s"), so the pattern is the oracle where the phrase is ASCII and the text has no such letter.
bool comparable(const StopPhrase& phrase, const icu::UnicodeString& text)
{
    if (!std::all_of(phrase.tokens.begin(), phrase.tokens.end(), isAscii))
        return false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        if (c > 0x7F && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)))
            return false;
    }
    return true;
}

std::string patternStrip(const StopPhrase& phrase, const icu::UnicodeString& text)
{
    std::string pattern = "[\\s\\p{P}]*";
    for (size_t i = 0; i < phrase.tokens.size(); ++i)
        pattern += (i ? "[\\s\\p{P}]+\\Q" : "\\Q") + phrase.tokens[i] + "\\E";
    pattern += "[\\s\\p{P}]*$";
    unicode::Pattern compiled(pattern, UREGEX_CASE_INSENSITIVE);
    auto matcher = compiled.matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher || !matcher->find(0, status) || U_FAILURE(status))
        return unicode::toUtf8(unicode::trimmed(text));
    int32_t start = matcher->start(status);
    return unicode::toUtf8(unicode::trimmed(icu::UnicodeString(text, 0, start)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    auto phrase = StopPhrase::from(input[0]);
    if (!phrase)
        return 0;
    const auto& text = input[1];
    auto stripped = phrase->strip(text);
    std::string inPlace(text);
    phrase->stripIn(inPlace);
    fuzz::check(inPlace == stripped, "stripping in place keeps what stripping a copy keeps");
    auto words = StopPhrase::normalize(text).size();
    auto left = StopPhrase::normalize(stripped).size();
    fuzz::check(left <= words, "stripping adds no word");
    if (!unicode::isValidUtf8(text))
        return 0;
    fuzz::check(text.find(stripped) != std::string_view::npos, "the stripped text is part of the text");
    auto wide = unicode::fromUtf8(text);
    // The pattern backtracks over long runs of separators; short texts keep the oracle quick.
    if (text.size() <= 4096 && comparable(*phrase, wide))
        fuzz::check(stripped == patternStrip(*phrase, wide), "the strip gives what the phrase's pattern gives");
    return 0;
}
