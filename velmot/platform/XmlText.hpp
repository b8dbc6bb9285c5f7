#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmot::XmlText {

// How much of `text`, from its start, XML 1.0 can hold as it is.
size_t writablePrefix(std::string_view text);

// `text` without what XML 1.0 cannot hold, even as a reference: control characters other than tab,
// line feed and CR, and U+FFFE and U+FFFF, which are no characters. In text that is not UTF-8, the
// bytes on either side of what is left out may join into one of those two, so the kept text is
// checked as it grows: it never ends in one, and so never holds one. Linear in the text; text that
// holds nothing to leave out is left as it is.
void makeWritable(std::string& text);

// Appends `text` as element content: "&", "<" and ">" as entities, a CR as a reference. The text
// holds nothing XML 1.0 cannot hold (makeWritable saw to it).
void appendEscaped(std::string& out, std::string_view text);

// `text` as element content that a reader reads back as it, but for what XML 1.0 cannot hold,
// which is left out. Linear in the text.
std::string content(std::string_view text);

} // namespace velmot::XmlText
