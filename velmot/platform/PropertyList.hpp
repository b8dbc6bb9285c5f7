#pragma once

#include "velmot/platform/Types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot::PropertyList {

// Reads an XML property list (dict, array, string, integer, real, true, false, data, date). A
// date reads as its text, kept a date; an element's text is all of its pieces, around remarks and
// CDATA sections included. Nothing for text that is not a well-formed list of these, for a
// dictionary key without a value, or for nesting deeper than 256 levels. Linear in the input.
std::optional<platform::PropertyValue> parse(std::string_view xml);

// The XML form of `value` in the system's layout (tab-indented, with the plist doctype and a
// final line feed). Absent values inside a dictionary or array are left out; an absent root is
// written as an empty dictionary. Control characters other than tab, line feed and CR, and the
// non-characters U+FFFE and U+FFFF, which XML 1.0 cannot hold, are left out of keys and text, and
// so is what leaving them out would join into one of those (in text that is not UTF-8).
std::string xml(const platform::PropertyValue& value);

// The value a list written from `value` by xml() reads back as: keys and text without what XML 1.0
// cannot hold, absent values left out, of keys that become the same the last in order kept, and an
// absent root an empty dictionary. A value moved in is changed in place, without copies.
platform::PropertyValue asWritten(platform::PropertyValue value);
// A key or text as xml() writes it: without what XML 1.0 cannot hold.
std::string textAsWritten(std::string_view text);

} // namespace velmot::PropertyList
