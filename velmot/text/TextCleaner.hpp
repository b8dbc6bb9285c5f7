#pragma once

#include <string>
#include <string_view>

// Takes spoken hesitations ("um", "uh", "erm", the German "äh" and "öhm") out of a transcript and
// tidies what they leave behind. Pure functions, safe on any thread.
namespace velmot::TextCleaner {

// The transcript without fillers, with commas, spaces and the first letter tidied. A German
// take keeps its bare "um" (an ordinary word there), and a filler joined to a letter by a hyphen
// ("uh-huh", "um-hmm") is part of that word and stays. Linear in the text's length; the text is
// taken, so that a long one is held at most twice at a time.
std::string removeFillers(std::string text);

// Whether the text reads German: two distinct German marker words, or one and an umlaut.
bool readsGerman(std::string_view text);

// The text with its first letter upper-cased when that letter is lower case and begins a word:
// "123 abc" gives "123 Abc", while "3pm works" and "2nd floor" stay as they are.
std::string capitalizeFirst(std::string_view text);

} // namespace velmot::TextCleaner
