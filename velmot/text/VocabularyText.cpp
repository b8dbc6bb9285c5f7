#include "velmot/text/VocabularyText.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <array>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unordered_set>

namespace velmot::VocabularyText {

namespace fs = std::filesystem;

namespace {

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

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A key under which canonically equivalent lines meet.
std::string lineKey(const std::string& line) { return unicode::toUtf8(unicode::composed(unicode::fromUtf8(line))); }

// The reading of an existing file; nothing when there is no file.
std::optional<Read> readExisting(const fs::path& url)
{
    auto modified = VocabularyCache::modified(url);
    std::error_code error;
    if (!fs::exists(url, error))
        return std::nullopt;
    auto text = decode(PrivateFile::read(url, PrivateFile::Limit::document));
    if (!text)
        throw Unreadable();
    return Read { std::move(*text), modified };
}

// Byte-order marks are no text; left in, one would stick to the first term and be typed.
std::string withoutLeadingMarks(std::string text)
{
    size_t marks = 0;
    while (std::string_view(text).substr(marks).starts_with(kUtf8Mark))
        marks += kUtf8Mark.size();
    text.erase(0, marks);
    return text;
}

// The text that decode() gives back for its UTF-8 bytes: leading byte-order marks are dropped
// when read, so none is written (else the next save would take the file for changed and merge),
// and ill-formed UTF-8 reads as U+FFFD.
std::string asItReadsBack(std::string text)
{
    if (!unicode::isValidUtf8(text))
        text = unicode::toUtf8(unicode::fromUtf8(text));
    return withoutLeadingMarks(std::move(text));
}

} // namespace

Unreadable::Unreadable()
    : Error("Velmot can't read vocabulary.txt, so it changes nothing in it. Open it in TextEdit and save it as plain "
            "text (UTF-8).")
{
}

namespace {

std::optional<std::string> decodeBytes(std::string_view bytes)
{
    if (unicode::isValidUtf8(bytes))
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

} // namespace

std::optional<std::string> decode(std::string_view bytes)
{
    auto text = decodeBytes(bytes);
    if (!text)
        return std::nullopt;
    return withoutLeadingMarks(std::move(*text));
}

Read read(const fs::path& url) { return readExisting(url).value_or(Read {}); }

Read save(std::string_view edited, const Read& editedFrom, const fs::path& url)
{
    auto now = readExisting(url);
    if (platform::StateWrites::stopped.load())
        return now.value_or(Read {});
    std::string text;
    if (!now || *now == editedFrom)
        // Unchanged on disk, or gone: a merge against an empty file would keep only the added lines.
        text = edited;
    else
        text = merge(editedFrom.text, edited, now->text);
    text = asItReadsBack(std::move(text));
    // The person's own text file, not one of the program's private ones.
    PrivateFile::write(text, url, PrivateFile::Access::processDefault);
    return Read { std::move(text), VocabularyCache::modified(url) };
}

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

std::string merge(std::string_view base, std::string_view mine, std::string_view theirs)
{
    auto baseLines = lines(base);
    auto mineLines = lines(mine);
    auto theirLines = lines(theirs);
    auto keys = [](const std::vector<std::string>& lines) {
        std::unordered_set<std::string> set;
        for (const auto& line : lines)
            set.insert(lineKey(line));
        return set;
    };
    auto inBase = keys(baseLines);
    auto inMine = keys(mineLines);
    auto inTheirs = keys(theirLines);

    std::unordered_set<std::string> removed;
    for (const auto& key : inBase)
        if (!inMine.contains(key))
            removed.insert(key);

    std::vector<const std::string*> merged;
    for (const auto& line : theirLines)
        if (!removed.contains(lineKey(line)))
            merged.push_back(&line);
    for (const auto& line : mineLines) {
        auto key = lineKey(line);
        if (!inBase.contains(key) && !inTheirs.contains(key))
            merged.push_back(&line);
    }

    // Empty lines at the end would end the text in more than one line feed.
    while (!merged.empty() && merged.back()->empty())
        merged.pop_back();
    std::string text;
    for (const auto* line : merged)
        text += *line + '\n';
    return text;
}

} // namespace velmot::VocabularyText
