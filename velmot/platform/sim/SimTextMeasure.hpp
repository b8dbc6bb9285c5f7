#pragma once

#include "velmot/platform/TextMeasure.hpp"

namespace velmot::platform::sim {

// Text measured without font files, so wrapping and trimming give the same numbers on every
// machine: each user-perceived character advances half the font size (7 points at 14), whatever
// its weight or kind, and a line is 1.2 sizes high.
class SimTextMeasure final : public TextMeasure {
public:
    double width(std::string_view text, const Font& font) const override;
    double lineHeight(const Font& font) const override;
};

} // namespace velmot::platform::sim
