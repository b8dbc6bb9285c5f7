#pragma once

#include "velmot/platform/Screens.hpp"

#include <QObject>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

class QScreen;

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

// One screen as Qt gives it: its geometry and the part windows may use, in Qt's space.
struct QtScreenArea {
    QRectF geometry;
    QRectF available;
};

// Qt's screens in the bottom-left space, the primary one (the first given) first.
std::vector<platform::Screen> bottomLeftScreens(const std::vector<QtScreenArea>& screens);

// The application's real screens now, the primary one first; empty without a QGuiApplication.
std::vector<platform::Screen> desktopScreens();

// Hands desktopScreens() to `apply` now and after every change of the real screens (one added
// or removed, another primary, a new size or work area). Main sequence only.
class DesktopScreens : public QObject {
public:
    explicit DesktopScreens(std::function<void(std::vector<platform::Screen>)> apply);

private:
    void follow(QScreen* screen);
    void changed();

    std::function<void(std::vector<platform::Screen>)> apply_;
};

} // namespace velmot::ui
