// Kept apart from the rest of the Unicode helpers: the network library builds it in, and nothing
// else of theirs.
#include "velmot/platform/Unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace velmot::unicode {

std::string_view trimmed(std::string_view text, Spaces spaces)
{
    auto isSpace = [spaces](UChar32 c) {
        switch (spaces) {
        case Spaces::blanks:
            return c == ' ' || c == '\t';
        case Spaces::xml:
            return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        case Spaces::unicodeBlanks:
            return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
        case Spaces::whiteSpace:
            return c >= 0 && u_isUWhiteSpace(c) != 0;
        }
        return false;
    };
    // ICU's offsets are 32-bit: a text past 2 GB keeps its end as it is.
    auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (!isSpace(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t before = end;
        UChar32 c;
        U8_PREV(text.data(), start, before, c);
        if (!isSpace(c))
            break;
        end = before;
    }
    if (static_cast<size_t>(length) < text.size())
        return text.substr(static_cast<size_t>(start));
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

void trim(std::string& text, Spaces spaces)
{
    std::string_view kept = trimmed(text, spaces);
    auto start = static_cast<size_t>(kept.data() - text.data());
    text.erase(start + kept.size());
    text.erase(0, start);
}

} // namespace velmot::unicode
