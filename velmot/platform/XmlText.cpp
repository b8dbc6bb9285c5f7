/*
 * Makes text fit for XML 1.0 element content in two steps: what the format cannot hold is dropped,
 * then markup characters are escaped. content runs both, in that order, on a copy.
 */
#include "velmot/platform/XmlText.hpp"

namespace velmot::XmlText {

namespace {

bool refusedControl(unsigned char byte) { return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'; }

} // namespace

size_t writablePrefix(std::string_view text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (refusedControl(byte))
            return at;
        // Near the end substr gives fewer than three bytes, which match neither sequence.
        if (byte == 0xEF && (text.substr(at, 3) == "\xEF\xBF\xBE" || text.substr(at, 3) == "\xEF\xBF\xBF"))
            return at;
    }
    return text.size();
}

void makeWritable(std::string& text)
{
    const size_t at = writablePrefix(text);
    if (at == text.size())
        return;
    std::string kept = text.substr(0, at);
    for (char c : std::string_view(text).substr(at)) {
        if (refusedControl(static_cast<unsigned char>(c)))
            continue;
        kept += c;
        // Dropping a byte can join its neighbours: EF BF 01 BE becomes EF BF BE here, and all
        // three bytes go.
        if (kept.ends_with("\xEF\xBF\xBE") || kept.ends_with("\xEF\xBF\xBF"))
            kept.resize(kept.size() - 3);
    }
    text = std::move(kept);
}

void appendEscaped(std::string& out, std::string_view text)
{
    // Start of the run not yet copied: for "a<b", "a" and the reference are written at index 1,
    // plain becomes 2, and the last append adds "b".
    size_t plain = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        std::string_view reference;
        switch (text[at]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        // A raw CR reads back as a line feed: only the reference keeps it.
        case '\r': reference = "&#13;"; break;
        default: continue;
        }
        out.append(text.substr(plain, at - plain));
        out.append(reference);
        plain = at + 1;
    }
    out.append(text.substr(plain));
}

std::string content(std::string_view text)
{
    std::string writable(text);
    makeWritable(writable);
    std::string out;
    out.reserve(writable.size());
    appendEscaped(out, writable);
    return out;
}

} // namespace velmot::XmlText
