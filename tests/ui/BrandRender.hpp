#pragma once

#include "ui/QtTestApp.hpp"
#include "velmot/ui/menu/BrandMark.hpp"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <functional>

namespace velmot::test {

// A state's name for traces and file names.
inline const char* stateName(BrandMark::State state)
{
    switch (state) {
    case BrandMark::State::idle:
        return "idle";
    case BrandMark::State::listening:
        return "listening";
    case BrandMark::State::handsFree:
        return "hands-free";
    case BrandMark::State::transcribing:
        return "transcribing";
    case BrandMark::State::loading:
        return "loading";
    case BrandMark::State::attention:
        return "attention";
    }
    return "unknown";
}

// A transparent image of `points` at `scale` device pixels per point.
inline QImage blankImage(QSizeF points, qreal scale)
{
    qtApp();
    QImage image(static_cast<int>(std::lround(points.width() * scale)),
        static_cast<int>(std::lround(points.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

// Renders an on-demand image the way a view shows it: through its icon, at a device scale.
inline QImage render(const BrandMark::Image& image, qreal scale)
{
    auto out = blankImage(image.size, scale);
    QPainter painter(&out);
    image.icon.paint(&painter, QRect(QPoint(0, 0), image.size.toSize()));
    return out;
}

// Renders an on-demand image as a tray shows it: through its icon, into its square slot of
// `side` pixels.
inline QImage renderInSlot(const BrandMark::Image& image, int side)
{
    auto out = blankImage(QSizeF(side, side), 1);
    QPainter painter(&out);
    image.icon.paint(&painter, QRect(0, 0, side, side));
    return out;
}

// Draws with `draw` into a transparent square of `points` at `scale`.
inline QImage renderSquare(qreal points, qreal scale, const std::function<void(QPainter&, QRectF)>& draw)
{
    auto out = blankImage(QSizeF(points, points), scale);
    QPainter painter(&out);
    draw(painter, QRectF(0, 0, points, points));
    return out;
}

// The pixel's colour as 0xRRGGBB, not premultiplied.
inline uint32_t rgbAt(const QImage& image, int x, int y) { return image.pixelColor(x, y).rgb() & 0xFFFFFF; }

inline int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// The device row of an unflipped y (counted up from the bottom edge, in device pixels).
inline int rowOf(const QImage& image, int yUp) { return image.height() - 1 - yUp; }

} // namespace velmot::test
