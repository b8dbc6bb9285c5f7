/*
 * Computes text sizes from the font size and character count alone.
 */
#include "velmot/platform/sim/SimTextMeasure.hpp"

#include "velmot/platform/Unicode.hpp"

namespace velmot::platform::sim {

double SimTextMeasure::width(std::string_view text, const Font& font) const
{
    // Characters lie between bounds: four bounds at size 14 give 3 * 14 / 2 = 21.
    auto characters = unicode::characterBounds(text).size() - 1;
    return static_cast<double>(characters) * font.size / 2;
}

double SimTextMeasure::lineHeight(const Font& font) const { return font.size * 1.2; }

} // namespace velmot::platform::sim
