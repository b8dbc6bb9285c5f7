#include "velmot/ui/menu/StudioCard.hpp"

#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace velmot {

namespace {
constexpr qreal kCornerRadius = 10;
constexpr qreal kOutlineWidth = 1;
// A continuous corner runs this many radii along each edge it joins.
constexpr qreal kCornerReach = 1.52866483;
}

StudioCard::StudioCard(QWidget* parent)
    : QWidget(parent)
{
}

void StudioCard::setContrast(Contrast contrast)
{
    contrast_ = contrast;
    update();
}

void StudioCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the card's edge; the card sits half a line inside the view so
    // that the whole line shows.
    qreal inset = kOutlineWidth / 2;
    QRectF card = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A card too small for two whole corners along a side gets smaller corners, so its edges never cross.
    qreal side = std::max<qreal>(0, std::min(card.width(), card.height()));
    auto shape = BrandMark::squircle(card, std::min(kCornerRadius, side / (2 * kCornerReach)));
    painter.fillPath(shape, Studio::color(Studio::raised, *this));
    if (contrast_ == Contrast::increased) {
        painter.setPen(QPen(Studio::color(Studio::controlBorder, *this), kOutlineWidth));
        painter.drawPath(shape);
    }
}

} // namespace velmot
