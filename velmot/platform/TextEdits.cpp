/*
 * Both edits copy the stretches between matches into a new string, with `copied` marking where the
 * untouched rest begins.
 */
#include "velmot/platform/TextEdits.hpp"

namespace velmot::unicode {

icu::UnicodeString without(const icu::UnicodeString& text, char16_t unit)
{
    int32_t at = text.indexOf(unit);
    if (at < 0)
        return text;
    icu::UnicodeString kept;
    int32_t copied = 0;
    for (; at >= 0; at = text.indexOf(unit, copied)) {
        kept.append(text, copied, at - copied);
        copied = at + 1;
    }
    return kept.append(text, copied, text.length() - copied);
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to)
{
    // An empty `from` would match at `copied` without moving it, and the loop would never end.
    if (from.empty())
        return std::string(text);
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied).append(to);
        // With "aa" replaced by "b", "aaa" becomes "ba".
        copied = at + from.size();
    }
    return out.append(text, copied);
}

} // namespace velmot::unicode
