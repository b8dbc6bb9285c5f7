// The guard every outside text passes through before it is typed or pasted, and the chunks it is
// typed in. The first byte: bit 0 keeps line breaks, the rest sets the chunk limit; the rest of
// the input is the text. What comes out is, scalar by scalar, the text read by ICU with each line
// break, tab and control or format character mapped by the rules (line breaks to LF or a space,
// tab, vertical tab and form feed to a space, other controls and format characters dropped but
// the joiners), so no escape, override or stray break reaches the keys; the chunks are within
// their limit, split no surrogate pair, and give the typeable text back.
#include "FuzzSupport.hpp"

#include "velmot/input/TextInjector.hpp"
#include "velmot/platform/Unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

using namespace velmot;

namespace {

std::string expected(std::string_view text, bool lines)
{
    auto units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out;
    const std::u16string_view all(units.getBuffer(), static_cast<size_t>(units.length()));
    for (size_t at = 0; at < all.size();) {
        UChar32 c = all[at];
        size_t width = 1;
        if (U16_IS_LEAD(all[at]) && at + 1 < all.size() && U16_IS_TRAIL(all[at + 1])) {
            c = U16_GET_SUPPLEMENTARY(all[at], all[at + 1]);
            width = 2;
        }
        if (lines && c == '\r' && at + 1 < all.size() && all[at + 1] == '\n') {
            at += 1; // the pair is one LF
            continue;
        }
        at += width;
        const bool lineBreak = c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (lineBreak)
            out.append(static_cast<UChar32>(lines ? '\n' : ' '));
        else if (c == '\t' || c == '\v' || c == '\f')
            out.append(static_cast<UChar32>(' '));
        else if (u_charType(c) == U_CONTROL_CHAR)
            continue;
        else if (u_charType(c) == U_FORMAT_CHAR && c != 0x200C && c != 0x200D)
            continue;
        else
            out.append(c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool lines = data[0] & 1;
    const int limit = 2 + (data[0] >> 1) % 40;
    const auto text = fuzz::bytes(data + 1, size - 1);

    const auto typeable = TextInjector::typeable(text, lines);
    fuzz::check(typeable == expected(text, lines), "the typeable text is the text with each character mapped by the rules");
    fuzz::check(unicode::isValidUtf8(typeable), "the typeable text is UTF-8");
    fuzz::check(TextInjector::typeable(typeable, lines) == typeable, "typeable text stays as it is");

    std::u16string joined;
    for (const auto& chunk : TextInjector::chunks(typeable, limit)) {
        fuzz::check(!chunk.empty(), "no chunk is empty");
        fuzz::check(chunk.size() <= static_cast<size_t>(limit), "a chunk is within its limit");
        fuzz::check(!U16_IS_LEAD(chunk.back()) && !U16_IS_TRAIL(chunk.front()), "no chunk splits a surrogate pair");
        joined += chunk;
    }
    auto whole = unicode::fromUtf8(typeable);
    fuzz::check(joined == std::u16string_view(whole.getBuffer(), static_cast<size_t>(whole.length())),
        "the chunks give the typeable text back");
    return 0;
}
