/*
 * Sizes and paints a push button from its palette and its state, without the style's own button
 * drawing. Each paint settles the look first, accent when the button is enabled in an active
 * window and plain otherwise, then lays fill, border, focus ring and title over one another in
 * that order.
 */
#include "velmot/ui/view/ProminentButton.hpp"

#include "velmot/ui/menu/OnAccentLabel.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velmot::ui {

namespace {
constexpr qreal kCornerRadius = 6;
constexpr int kHorizontalPadding = 14;
constexpr int kHeight = 24;
} // namespace

ProminentButton::ProminentButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
    OnAccentLabel::apply(*this);
}

QSize ProminentButton::sizeHint() const
{
    int title = fontMetrics().horizontalAdvance(text());
    // A title 50 wide asks for 50 + 2 × 14 = 78. The height stays at 24 until the font is taller
    // than 16: a font height of 20 gives 28.
    return { title + 2 * kHorizontalPadding, std::max(kHeight, fontMetrics().height() + 8) };
}

void ProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool accent = isEnabled() && isActiveWindow();
    auto group = !isEnabled() ? QPalette::Disabled : isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    QColor fill = accent ? palette().color(QPalette::Active, QPalette::Highlight) : palette().color(group, QPalette::Button);
    if (accent && isDown())
        fill = fill.darker(115);
    QPainterPath shape;
    // Half a unit in on each side, a border 1 wide centred on this path ends exactly at the
    // widget's edge and is not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fill);
    auto appearance = Studio::appearanceOf(*this);
    if (!accent) {
        painter.setPen(QPen(Studio::qcolor(Studio::controlBorder.resolve(appearance)), 1));
        painter.drawPath(shape);
    }
    if (hasFocus() && isEnabled()) {
        // The keyboard focus: a ring inside the edge, in the colour on the accent over the
        // accent, else in the accent.
        QPainterPath ring;
        // The pen is 2 wide and centred on the path: inset by 3 it covers 2 to 4 from the edge and
        // leaves accent outside it, inset by 1 it covers 0 to 2, over the grey border.
        ring.addRoundedRect(QRectF(rect()).adjusted(accent ? 3 : 1, accent ? 3 : 1, accent ? -3 : -1, accent ? -3 : -1),
            kCornerRadius - (accent ? 2 : 0.5), kCornerRadius - (accent ? 2 : 0.5));
        painter.setPen(QPen(accent ? palette().color(QPalette::Active, QPalette::HighlightedText)
                                   : palette().color(QPalette::Active, QPalette::Highlight),
            2));
        painter.drawPath(ring);
    }
    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace velmot::ui
