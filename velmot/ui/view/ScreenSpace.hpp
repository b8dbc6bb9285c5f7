#pragma once

#include "velmot/platform/Screens.hpp"

#include <QRectF>

#include <optional>

namespace velmot::ui {

// Screens and windows are placed in the bottom-left space (origin at the bottom-left corner of
// the primary screen, y growing up), as the Screens facility gives them; Qt places them with the
// origin at the top-left corner of the primary screen, y growing down. The one conversion, its
// own inverse: give it a rectangle of either space and the primary screen's height.
inline QRectF flipped(const QRectF& rect, qreal primaryHeight)
{
    return { rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height() };
}

// The primary screen's height: the top of the first screen's frame (0 without screens).
double primaryHeight(const platform::Screens& screens);

// A rectangle of the bottom-left space (a screen's frame, a window's frame) in Qt's space.
QRectF qtRect(const platform::Rect& rect, const platform::Screens& screens);
// A rectangle of Qt's space (a window's geometry) in the bottom-left space.
platform::Rect screenRect(const QRectF& rect, const platform::Screens& screens);

// The screen of the window with keyboard focus; nothing without one.
std::optional<platform::Screen> mainScreen(const platform::Screens& screens);

} // namespace velmot::ui
