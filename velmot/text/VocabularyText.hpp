#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmot::VocabularyText {

// The text of the vocabulary file's bytes: UTF-8; else UTF-16 after a byte-order mark; else
// Windows-1252 unless a byte marks the file as Mac Roman or as not text. Nothing when refused.
std::optional<std::string> decode(std::string_view bytes);

} // namespace velmot::VocabularyText
