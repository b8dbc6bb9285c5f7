/*
 * Paints the app tile at a fixed side length and, in the dark appearance, strokes a thin outline
 * over it.
 */
#include "velmot/ui/menu/BrandTile.hpp"

#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace velmot {

namespace {
constexpr qreal kOutlineWidth = 0.5;
constexpr qreal kCornerShare = 0.225;
}

BrandTile::BrandTile(qreal points, QWidget* parent)
    : QWidget(parent)
    , points_(points)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize BrandTile::sizeHint() const
{
    // Rounds up so a fractional side still fits: 30.5 points gives a 31 × 31 widget.
    int side = static_cast<int>(std::ceil(points_));
    return { side, side };
}

void BrandTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRectF tile(0, 0, points_, points_);
    BrandMark::drawTile(&painter, tile);
    if (!Studio::isDark(Studio::appearanceOf(*this)))
        return;

    // An inside border: the outline inset by half its width, so the stroke stays on the tile.
    qreal inset = kOutlineWidth / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Studio::color(Studio::lineSubtle, *this), kOutlineWidth));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks by the inset too, keeping the outline parallel to the tile's edge: at 32
    // points, 7.2 - 0.25 = 6.95.
    painter.drawPath(BrandMark::squircle(tile.adjusted(inset, inset, -inset, -inset), points_ * kCornerShare - inset));
}

} // namespace velmot
