#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

// Edits over a whole text, each built in one pass: removing or replacing pieces one at a time
// would move the rest of the text at each, and cost the square of its length.
namespace velmot::unicode {

// `text` without any of its `unit` code units.
icu::UnicodeString without(const icu::UnicodeString& text, char16_t unit);
// Every `from` in `text` replaced by `to`, left to right and without overlaps.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to);

} // namespace velmot::unicode
