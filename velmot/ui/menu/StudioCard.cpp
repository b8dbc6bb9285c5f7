#include "velmot/ui/menu/StudioCard.hpp"

#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <QPainter>
#include <QPen>

namespace velmot {

namespace {
constexpr qreal kCornerRadius = 10;
constexpr qreal kOutlineWidth = 1;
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
    auto shape = BrandMark::squircle(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius);
    painter.fillPath(shape, Studio::color(Studio::raised, *this));
    if (contrast_ == Contrast::increased) {
        painter.setPen(QPen(Studio::color(Studio::controlBorder, *this), kOutlineWidth));
        painter.drawPath(shape);
    }
}

} // namespace velmot
