#pragma once

#include "velmot/platform/TextMeasure.hpp"

#include <QFont>

namespace velmot::platform {

// The Qt font that stands for `font`: DejaVu Sans (DejaVu Sans Mono when monospaced) set by pixel
// size, so a point of the views is one device-independent pixel. DejaVu Sans's digits already
// share one width, which is what monospaced digits ask for.
QFont qfont(const Font& font);

// Text measured with the fonts the windows draw with, for real windows and snapshots.
class QtTextMeasure final : public TextMeasure {
public:
    double width(std::string_view text, const Font& font) const override;
    double lineHeight(const Font& font) const override;
};

} // namespace velmot::platform
