/*
 * Draws the level rows: captions cut to their width above rounded bars whose colour follows their
 * value. A level passes from setLevel through meterFraction, which works from the value the row
 * showed last, and the result goes both into shown_ and to the bar. The labels, bars and shown
 * values are three lists with the same index, filled together in the constructor.
 */
#include "velmot/ui/view/SoundCheckView.hpp"

#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/OverlayModel.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velmot::ui {

LevelBar::LevelBar(QWidget* parent)
    : QWidget(parent)
{
}

void LevelBar::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // The comparison follows the clamp, so a bar already full is not painted again for 1.2 after
    // 1.0.
    if (value == value_)
        return;
    value_ = value;
    update();
}

void LevelBar::setFill(const Studio::Dynamic& fill)
{
    fill_ = fill;
    update();
}

QColor LevelBar::fillColour() const
{
    // The look takes precedence over the set fill. The limits are exclusive: 0.85 itself is still
    // normal and 0.97 still a warning.
    switch (look()) {
    case Look::critical:
        return QColor::fromRgb(0xFF, 0x3B, 0x30);
    case Look::warning:
        return QColor::fromRgb(0xFF, 0xCC, 0x00);
    case Look::normal:
        break;
    }
    return Studio::color(fill_, *this);
}

void LevelBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    double radius = box.height() / 2;
    QPainterPath track;
    track.addRoundedRect(box, radius, radius);
    QColor groove = Studio::color(Studio::lineSubtle, *this);
    painter.fillPath(track, groove);
    painter.save();
    // The fill is a plain rectangle cut by the track's shape, so a low value follows the rounded
    // left end instead of sticking out of it.
    painter.setClipPath(track);
    painter.fillRect(QRectF(box.left(), box.top(), box.width() * value_, box.height()), fillColour());
    painter.restore();
    painter.setPen(QPen(Studio::color(Studio::controlBorder, *this), 0.5));
    painter.drawPath(track);
}

QString TailCutLabel::shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

void TailCutLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    // The label's own painting is replaced, so its alignment, font and foreground role are applied
    // here by hand.
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shown());
}

SoundCheckView::SoundCheckView(int rows, QWidget* parent)
    : QWidget(parent)
{
    rows = std::max(rows, 0);
    int height = rows * 38 + 8;
    setFixedSize(260, height);
    // The small system font is 11 points, which are pixels on the menu's screen.
    QFont small = font();
    small.setPixelSize(11);
    for (int i = 0; i < rows; ++i) {
        // Rows count from the top; the frames are those of a bottom-up space of this height.
        int top = height - 4 - 38 * i;
        // The view owns labels and bars as their Qt parent; the lists hold plain pointers to them.
        auto* label = new TailCutLabel(this);
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setGeometry(20, height - top, 226, 16);
        auto* bar = new LevelBar(this);
        // For two rows the height is 84. Row 0 has top 80, so its label starts at y 4 and its bar
        // at 84 - 48 - 12 = 24; row 1 starts 38 lower, at 42 and 62.
        bar->setGeometry(20, height - (top - 32) - 12, 226, 12);
        labels_.push_back(label);
        bars_.push_back(bar);
        shown_.push_back(0);
    }
}

double SoundCheckView::meterFraction(std::optional<float> level, double shown)
{
    return LevelMapping::step(shown, level ? *level : 0.0);
}

void SoundCheckView::reset()
{
    for (size_t i = 0; i < bars_.size(); ++i) {
        // The kept value goes to 0 with the bar's, or the next level would step on from the old
        // reading.
        shown_[i] = 0;
        bars_[i]->setValue(0);
        bars_[i]->setFill(Studio::current().ink());
    }
}

void SoundCheckView::setLevel(std::optional<float> level, int row)
{
    if (row < 0 || static_cast<size_t>(row) >= bars_.size())
        return;
    auto index = static_cast<size_t>(row);
    // Each call moves the row on by one step from its last value, so how often levels arrive
    // shapes the bar's movement.
    shown_[index] = meterFraction(level, shown_[index]);
    bars_[index]->setValue(shown_[index]);
}

} // namespace velmot::ui
