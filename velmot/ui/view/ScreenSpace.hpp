#pragma once

#include <QRectF>

namespace velmot::ui {

// Screens and windows are placed in the bottom-left space (origin at the bottom-left corner of
// the primary screen, y growing up); Qt places them with the origin at the top-left corner of
// the primary screen, y growing down. The one conversion, its own inverse: give it a rectangle of
// either space and the primary screen's height.
inline QRectF flipped(const QRectF& rect, qreal primaryHeight)
{
    return { rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height() };
}

} // namespace velmot::ui
