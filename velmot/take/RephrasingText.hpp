#pragma once

#include "velmot/text/RephraseStyle.hpp"

#include <string_view>

namespace velmot {

// The pill's line while a take is rewritten in `style`: "As email…", "Shortening…", "Rephrasing…".
std::string_view rephrasingText(RephraseStyle style);

} // namespace velmot
