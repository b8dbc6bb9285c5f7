#include "velmot/text/VocabularyText.hpp"

#include <algorithm>
#include <array>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmot::VocabularyText {

namespace {

bool isValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// Decodes with an ICU converter that stops at the first byte it cannot map.
std::optional<std::string> convert(std::string_view bytes, const char* converterName)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    ucnv_close(converter);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Mac Roman's É ä å é ö ú û ü: a Mac Roman file is refused rather than misread as Windows-1252.
constexpr std::array<uint8_t, 8> kMacRomanMarks { 0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F };

bool looksLikeWindows1252(std::string_view bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char ch) {
        auto b = static_cast<uint8_t>(ch);
        if (std::find(kMacRomanMarks.begin(), kMacRomanMarks.end(), b) != kMacRomanMarks.end())
            return true;
        return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D;
    });
}

} // namespace

std::optional<std::string> decode(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    if (bytes.size() >= 2) {
        auto b0 = static_cast<uint8_t>(bytes[0]);
        auto b1 = static_cast<uint8_t>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE)
            return convert(bytes.substr(2), "UTF-16LE");
        if (b0 == 0xFE && b1 == 0xFF)
            return convert(bytes.substr(2), "UTF-16BE");
    }
    if (!looksLikeWindows1252(bytes))
        return std::nullopt;
    return convert(bytes, "windows-1252");
}

} // namespace velmot::VocabularyText
