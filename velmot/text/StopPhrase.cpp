#include "velmot/text/StopPhrase.hpp"

#include "velmot/text/Unicode.hpp"

#include <algorithm>
#include <cctype>
#include <unicode/uchar.h>

namespace velmot {

std::optional<StopPhrase> StopPhrase::from(std::string_view text)
{
    auto tokens = normalize(text);
    if (tokens.empty())
        return std::nullopt;
    return StopPhrase { std::move(tokens) };
}

std::vector<std::string> StopPhrase::normalize(std::string_view text)
{
    constexpr uint32_t kAlphanumeric = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    icu::UnicodeString lower = unicode::lowercased(unicode::fromUtf8(text));
    std::vector<std::string> tokens;
    icu::UnicodeString piece;
    auto endPiece = [&] {
        if (!piece.isEmpty())
            tokens.push_back(unicode::toUtf8(piece));
        piece.remove();
    };
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        UChar32 c = lower.char32At(i);
        if (U_GET_GC_MASK(c) & kAlphanumeric)
            piece.append(c);
        else
            endPiece();
    }
    endPiece();
    return tokens;
}

namespace {

// Every character taken literally inside a pattern.
std::string escaped(std::string_view token)
{
    std::string out;
    for (char c : token) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte))
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string StopPhrase::strip(std::string_view text) const
{
    // Case folds only the words: folding the punctuation class as well costs most of the
    // compile time and changes nothing, as punctuation has no case.
    constexpr std::string_view kGap = "[\\s\\p{P}]";
    std::string pattern = std::string(kGap) + "*";
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0)
            pattern += std::string(kGap) + "+";
        pattern += "(?i:" + escaped(tokens[i]) + ")";
    }
    pattern += std::string(kGap) + "*$";

    unicode::Pattern phrase(pattern);
    icu::UnicodeString whole = unicode::fromUtf8(text);
    auto matcher = phrase.matcher(whole);
    if (!matcher)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString cut = matcher->replaceFirst(icu::UnicodeString(), status);
    if (U_FAILURE(status))
        return std::string(text);
    return unicode::toUtf8(unicode::trimmed(cut));
}

bool StopPhrase::heardAtEnd(std::string_view text) const
{
    const auto words = normalize(text);
    if (words.size() < tokens.size())
        return false;
    return std::equal(tokens.begin(), tokens.end(), words.end() - static_cast<std::ptrdiff_t>(tokens.size()));
}

} // namespace velmot
