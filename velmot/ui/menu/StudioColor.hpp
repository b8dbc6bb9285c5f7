#pragma once

#include "velmot/core/Studio.hpp"

#include <QColor>

class QWidget;

// Studio's values as Qt colours, resolved when a view draws.
namespace velmot::Studio {

// 0xRRGGBB as an opaque sRGB colour.
QColor qcolor(uint32_t rgb);

// The appearance a widget draws in, judged by its palette: a dark window background is the dark
// appearance. Call it while painting, so a switch of appearance shows at the next redraw.
Appearance appearanceOf(const QWidget& widget);

// A dynamic colour as the widget draws it now.
QColor color(const Dynamic& dynamic, const QWidget& widget);

} // namespace velmot::Studio
