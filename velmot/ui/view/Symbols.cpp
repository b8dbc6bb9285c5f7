/*
 * Draws named symbols as vector outlines, straight onto a painter, into an icon or in a widget. A
 * name is looked up in a table of functions; the one found builds a path on the grid with a pen
 * whose width comes from the font weight, and drawSymbol scales that path into the box and fills
 * it with one colour. As strokes are turned into outlines first, shapes can be united with and cut
 * out of one another before the fill. The icon and the widget both go through drawSymbol, so an
 * unknown name leaves them blank rather than failing.
 */
#include "velmot/ui/view/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace velmot::ui {

namespace {

using platform::FontWeight;

// Drawings are made on a 20 × 20 grid, y growing down, as filled outlines.
constexpr qreal kGrid = 20;

// Turns centre lines into filled outlines of one width, in grid units. Half the width lies on each
// side of the line, and round caps carry open ends out by the same half.
struct Pen {
    qreal width;

    QPainterPath stroke(const QPainterPath& path) const
    {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        // A stroker's outline can overlap itself at joins and crossings; simplified() merges those
        // parts, so that the later unions and cuts work on a clean area.
        return stroker.createStroke(path).simplified();
    }
    QPainterPath line(std::initializer_list<QPointF> points) const
    {
        // Takes at least one point, since the first is read without a check; the rest are joined
        // to it in order.
        QPainterPath path;
        auto it = points.begin();
        path.moveTo(*it);
        for (++it; it != points.end(); ++it)
            path.lineTo(*it);
        return stroke(path);
    }
};

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(QRectF rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// At the default radius the outer edge reaches 8.5 + 0.75 = 9.25 from the centre in regular and
// 8.5 + 1.2 = 9.7 in bold, still within the 10 the grid allows.
QPainterPath ring(const Pen& pen, QPointF centre = { 10, 10 }, qreal radius = 8.5) { return pen.stroke(circle(centre, radius)); }

QPainterPath triangle()
{
    QPainterPath path;
    path.moveTo(10, 2.5);
    path.lineTo(18.5, 17.5);
    path.lineTo(1.5, 17.5);
    path.closeSubpath();
    return path;
}

// The mark of "!" between `top` and `bottom`, with its dot below.
QPainterPath exclamation(const Pen& pen, qreal top, qreal bottom, qreal dot)
{
    // The dot's radius is 0.6 of the pen, so it is a little wider than the stroke above: 1.8
    // across for a pen of 1.5.
    return pen.line({ { 10, top }, { 10, bottom } }).united(circle({ 10, dot }, pen.width * 0.6));
}

using Drawing = std::function<QPainterPath(const Pen&)>;

// The capsule on its stand, as "mic" draws it and "mic.slash" strikes it through.
QPainterPath microphone(const Pen& p)
{
    QPainterPath cup;
    cup.moveTo(4.5, 9);
    // Arc angles count anticlockwise from three o'clock, so this runs from the left end at (4.5,
    // 9) through the bottom to the right. Its lowest point, (10, 14.5), is where the stem begins.
    cup.arcTo(QRectF(4.5, 3.5, 11, 11), 180, 180);
    return p.stroke(roundedRect({ 7, 1.5, 6, 10.5 }, 3))
        .united(p.stroke(cup))
        .united(p.line({ { 10, 14.5 }, { 10, 17.5 } }))
        .united(p.line({ { 7, 17.5 }, { 13, 17.5 } }));
}

// Built at the first call and kept for the life of the program. The keys are views of string
// literals, which live as long, and the map keeps them in alphabetical order.
const std::map<std::string_view, Drawing>& drawings()
{
    static const std::map<std::string_view, Drawing> table = {
        { "chevron.right", [](const Pen& p) { return p.line({ { 7, 4 }, { 13, 10 }, { 7, 16 } }); } },
        { "exclamationmark.triangle",
            [](const Pen& p) { return p.stroke(triangle()).united(exclamation(p, 7.5, 12, 14.8)); } },
        { "exclamationmark.triangle.fill",
            [](const Pen& p) {
                // The stroke is added to the solid triangle so that its outer edge and rounded
                // corners match the unfilled symbol's; the mark is then cut out as a hole that
                // shows what lies behind.
                auto body = triangle().united(p.stroke(triangle()));
                return body.subtracted(exclamation(p, 7.5, 12, 14.8));
            } },
        { "exclamationmark.circle", [](const Pen& p) { return ring(p).united(exclamation(p, 5.5, 11, 14)); } },
        { "info.circle",
            [](const Pen& p) {
                return ring(p).united(circle({ 10, 6 }, p.width * 0.6)).united(p.line({ { 10, 9 }, { 10, 14.5 } }));
            } },
        { "doc.on.clipboard",
            [](const Pen& p) {
                return p.stroke(roundedRect({ 4, 3.5, 12, 15 }, 2))
                    .united(roundedRect({ 7, 1.5, 6, 3.5 }, 1))
                    .united(p.line({ { 7.5, 10 }, { 12.5, 10 } }))
                    .united(p.line({ { 7.5, 13.5 }, { 11, 13.5 } }));
            } },
        { "lock.fill",
            [](const Pen& p) {
                QPainterPath shackle;
                shackle.moveTo(6.5, 9.5);
                shackle.lineTo(6.5, 6.5);
                // The negative sweep goes clockwise, from the left leg over the top to the right
                // one. Both legs end at y 9.5, inside the body that starts at 9, so no gap shows
                // between them.
                shackle.arcTo(QRectF(6.5, 3, 7, 7), 180, -180);
                shackle.lineTo(13.5, 9.5);
                return roundedRect({ 4, 9, 12, 9 }, 2).united(p.stroke(shackle));
            } },
        { "gearshape",
            [](const Pen& p) {
                QPainterPath gear = circle({ 10, 10 }, 6.5);
                for (int i = 0; i < 8; ++i) {
                    QPainterPath tooth;
                    // The tooth is drawn about the origin, pointing up from 5 to 9 away. The
                    // disc's radius is 6.5, so each tooth is rooted 1.5 deep in it.
                    tooth.addRoundedRect(QRectF(-1.6, -9, 3.2, 4), 0.8, 0.8);
                    QTransform turn;
                    turn.translate(10, 10);
                    // The transform set last acts first on the points: the tooth turns about the
                    // origin and is then moved to the middle of the grid. In the other order it
                    // would circle the grid's corner.
                    turn.rotate(i * 45);
                    gear = gear.united(turn.map(tooth));
                }
                // The hole widens with the pen, from a radius of 2.65 in regular to 2.92 in bold.
                return gear.subtracted(circle({ 10, 10 }, 2.2 + p.width * 0.3));
            } },
        { "mic", microphone },
        { "mic.slash",
            [](const Pen& p) {
                // A wider band is cut away before the slash goes in, to keep the two apart. With a
                // pen of 1.5 the band is 3.9 wide, which leaves 1.2 clear on each side; cutting
                // afterwards would remove the slash too.
                return microphone(p)
                    .subtracted(Pen { p.width * 2.6 }.line({ { 2.5, 2 }, { 17.5, 18 } }))
                    .united(p.line({ { 2.5, 2 }, { 17.5, 18 } }));
            } },
        { "arrow.uturn.backward",
            [](const Pen& p) {
                QPainterPath turn;
                turn.moveTo(4, 8);
                turn.lineTo(12, 8);
                // Clockwise from the top of the circle at (12, 8) round its right side to (12,
                // 16), where the lower line carries on to the left.
                turn.arcTo(QRectF(8, 8, 8, 8), 90, -180);
                turn.lineTo(9, 16);
                return p.stroke(turn).united(p.line({ { 7.5, 4.5 }, { 4, 8 }, { 7.5, 11.5 } }));
            } },
        { "hourglass",
            [](const Pen& p) {
                QPainterPath glass;
                glass.moveTo(5.5, 3);
                glass.lineTo(14.5, 3);
                glass.lineTo(10, 10);
                glass.lineTo(14.5, 17);
                glass.lineTo(5.5, 17);
                // The path comes back through the middle, so that closing it draws the last side
                // up to the start and both halves meet in one point.
                glass.lineTo(10, 10);
                glass.closeSubpath();
                return p.stroke(glass).united(p.line({ { 4, 2.5 }, { 16, 2.5 } })).united(p.line({ { 4, 17.5 }, { 16, 17.5 } }));
            } },
        { "character.book.closed",
            [](const Pen& p) {
                return p.stroke(roundedRect({ 4, 2, 12.5, 16 }, 2))
                    .united(p.line({ { 6.8, 2 }, { 6.8, 18 } }))
                    .united(p.line({ { 9.3, 13 }, { 11.6, 6.5 }, { 13.9, 13 } }))
                    .united(p.line({ { 10.1, 11 }, { 13.1, 11 } }));
            } },
        { "waveform",
            [](const Pen& p) {
                const qreal heights[] = { 4, 10, 15, 9, 5, 11, 6 };
                QPainterPath bars;
                for (int i = 0; i < 7; ++i) {
                    // Seven bars spread from x 1.5 to about 18.5, each centred on y 10: a height
                    // of 15 runs from 2.5 to 17.5, before the round caps.
                    qreal x = 1.5 + i * 2.8333, h = heights[i] / 2;
                    bars = bars.united(p.line({ { x, 10 - h }, { x, 10 + h } }));
                }
                return bars;
            } },
        { "circle", [](const Pen& p) { return ring(p); } },
        { "circle.fill", [](const Pen&) { return circle({ 10, 10 }, 9); } },
        { "circle.lefthalf.filled",
            [](const Pen& p) {
                QPainterPath half;
                half.moveTo(10, 10);
                // From twelve o'clock anticlockwise to six, which takes in the left half; its
                // radius is that of the ring's centre line, so fill and ring overlap without a
                // seam.
                half.arcTo(QRectF(1.5, 1.5, 17, 17), 90, 180);
                half.closeSubpath();
                return ring(p).united(half);
            } },
        { "sun.max",
            [](const Pen& p) {
                auto sun = ring(p, { 10, 10 }, 3.6);
                for (int i = 0; i < 8; ++i) {
                    qreal angle = i * std::numbers::pi / 4;
                    // Rays run from 6.3 to 8.6 from the centre. Even in bold, caps included, they
                    // start at 5.1, clear of the disc's edge at 4.8, and end at 9.8, inside the
                    // grid.
                    sun = sun.united(p.line({ { 10 + 6.3 * std::cos(angle), 10 + 6.3 * std::sin(angle) },
                        { 10 + 8.6 * std::cos(angle), 10 + 8.6 * std::sin(angle) } }));
                }
                return sun;
            } },
        { "moon",
            [](const Pen& p) {
                // The crescent is cut from two discs first and stroked afterwards, so the line
                // follows the inner curve as well as the outer one.
                auto crescent = circle({ 9.5, 10.5 }, 7.5).subtracted(circle({ 14, 6 }, 6.5));
                return p.stroke(crescent);
            } },
        { "stop.circle", [](const Pen& p) { return ring(p).united(roundedRect({ 6.5, 6.5, 7, 7 }, 1.2)); } },
        { "text.quote",
            [](const Pen& p) {
                // Two opening quotation marks, then the lines of the quoted text.
                auto quotes = circle({ 4.2, 5.2 }, 1.9).united(circle({ 8.8, 5.2 }, 1.9));
                quotes = quotes.united(p.line({ { 5.9, 5.6 }, { 4.6, 9 } })).united(p.line({ { 10.5, 5.6 }, { 9.2, 9 } }));
                return quotes.united(p.line({ { 13, 5 }, { 18, 5 } }))
                    .united(p.line({ { 2.5, 12 }, { 17.5, 12 } }))
                    .united(p.line({ { 2.5, 16 }, { 12.5, 16 } }));
            } },
        { "checklist",
            [](const Pen& p) {
                QPainterPath list;
                for (qreal y : { 5.0, 10.0, 15.0 }) {
                    // The tick is placed relative to its row's y, with its corner 1.5 below and
                    // its tip 1.8 above, so moving a row takes its tick and its line along.
                    list = list.united(p.line({ { 2, y }, { 3.5, y + 1.5 }, { 6.5, y - 1.8 } }));
                    list = list.united(p.line({ { 9.5, y }, { 18, y } }));
                }
                return list;
            } },
        { "checkmark.circle",
            [](const Pen& p) { return ring(p).united(p.line({ { 6, 10.5 }, { 9, 13.5 }, { 14.5, 7 } })); } },
        { "keyboard",
            [](const Pen& p) {
                auto board = p.stroke(roundedRect({ 1.5, 4.5, 17, 11 }, 2));
                for (int row = 0; row < 2; ++row)
                    for (int key = 0; key < 5; ++key)
                        board = board.united(circle({ 4.8 + key * 2.6, 7.8 + row * 2.4 }, p.width * 0.45));
                return board.united(p.line({ { 6.5, 12.8 }, { 13.5, 12.8 } }));
            } },
        { "lightbulb",
            [](const Pen& p) {
                QPainterPath bulb;
                bulb.moveTo(7.5, 14);
                bulb.lineTo(7.3, 12.3);
                // Clockwise over the top from the lower left to the lower right. The sweep of 290
                // degrees leaves 70 open at the bottom, where the straight lines form the neck.
                bulb.arcTo(QRectF(4, 1.5, 12, 12), 235, -290);
                bulb.lineTo(12.5, 14);
                bulb.closeSubpath();
                return p.stroke(bulb).united(p.line({ { 8, 16.8 }, { 12, 16.8 } }));
            } },
        { "arrow.down.circle",
            [](const Pen& p) {
                return ring(p)
                    .united(p.line({ { 10, 5.5 }, { 10, 14 } }))
                    .united(p.line({ { 6.5, 10.5 }, { 10, 14 }, { 13.5, 10.5 } }));
            } },
        { "doc.text",
            [](const Pen& p) {
                auto doc = p.stroke(roundedRect({ 4.5, 2, 11, 16 }, 2));
                for (qreal y : { 7.0, 10.0, 13.0 })
                    doc = doc.united(p.line({ { 7.5, y }, { y == 13.0 ? 10.5 : 12.5, y } }));
                return doc;
            } },
        { "ellipsis",
            [](const Pen& p) {
                // The dots have no stroke, so the weight enters through their radius: 1.5 in
                // regular, 1.86 in bold.
                qreal r = 0.9 + p.width * 0.4;
                return circle({ 4, 10 }, r).united(circle({ 10, 10 }, r)).united(circle({ 16, 10 }, r));
            } },
        { "text.bubble",
            [](const Pen& p) {
                QPainterPath bubble = roundedRect({ 2, 2.5, 16, 11.5 }, 3);
                QPainterPath tail;
                tail.moveTo(5, 13);
                tail.lineTo(4.5, 18);
                tail.lineTo(9.5, 13);
                tail.closeSubpath();
                // Bubble and tail are united before the stroke, so one line runs round both. The
                // tail starts at y 13, inside the bubble that ends at 14; stroked apart, the
                // bubble's edge would cross the tail's root.
                return p.stroke(bubble.united(tail))
                    .united(p.line({ { 6, 6.5 }, { 14, 6.5 } }))
                    .united(p.line({ { 6, 9.8 }, { 11.5, 9.8 } }));
            } },
        { "globe",
            [](const Pen& p) {
                QPainterPath meridian;
                meridian.addEllipse(QRectF(6, 1.5, 8, 17));
                return ring(p)
                    .united(p.stroke(meridian))
                    .united(p.line({ { 1.5, 10 }, { 18.5, 10 } }))
                    .united(p.line({ { 3.2, 5.7 }, { 16.8, 5.7 } }))
                    .united(p.line({ { 3.2, 14.3 }, { 16.8, 14.3 } }));
            } },
        { "hand.raised.slash",
            [](const Pen& p) {
                auto hand = p.stroke(roundedRect({ 5, 8.5, 10.5, 9.5 }, 4));
                const qreal fingers[][2] = { { 6.8, 3.5 }, { 9.3, 2 }, { 11.8, 2.5 }, { 14.2, 4.5 } };
                // The fingers start at y 9, just inside the palm's top edge at 8.5, so that they
                // join it.
                for (auto [x, top] : fingers)
                    hand = hand.united(p.line({ { x, 9 }, { x, top } }));
                // The band is cut before the slash is added, as in "mic.slash".
                return hand.subtracted(Pen { p.width * 2.6 }.line({ { 2, 2 }, { 18, 18 } }))
                    .united(p.line({ { 2, 2 }, { 18, 18 } }));
            } },
        { "menubar.arrow.up.rectangle",
            [](const Pen& p) {
                return p.stroke(roundedRect({ 1.5, 3.5, 17, 14 }, 2))
                    .united(p.line({ { 1.5, 7 }, { 18.5, 7 } }))
                    .united(p.line({ { 10, 15 }, { 10, 9.8 } }))
                    .united(p.line({ { 7.5, 12.2 }, { 10, 9.8 }, { 12.5, 12.2 } }));
            } },
        { "character.cursor.ibeam",
            [](const Pen& p) {
                return p.line({ { 1.5, 15 }, { 5.25, 5 }, { 9, 15 } })
                    .united(p.line({ { 3, 11.5 }, { 7.5, 11.5 } }))
                    .united(p.line({ { 14.5, 3.5 }, { 14.5, 16.5 } }))
                    .united(p.line({ { 12.3, 3.5 }, { 16.7, 3.5 } }))
                    .united(p.line({ { 12.3, 16.5 }, { 16.7, 16.5 } }));
            } },
    };
    return table;
}

// The pen's width in grid units, so it scales with the symbol: regular is 1.5 wide in a box of 20
// and 0.75 in a box of 10.
qreal strokeWidth(FontWeight weight)
{
    switch (weight) {
    case FontWeight::regular:
        return 1.5;
    case FontWeight::medium:
        return 1.75;
    case FontWeight::semibold:
        return 2.0;
    case FontWeight::bold:
        return 2.4;
    }
    // Reached for a value outside the named weights, which is drawn as regular.
    return 1.5;
}

} // namespace

// The names are gathered once from the drawing table, in its alphabetical order, so a drawing
// added there appears here by itself.
const std::vector<std::string_view>& symbolNames()
{
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all;
        for (const auto& [name, drawing] : drawings())
            all.push_back(name);
        return all;
    }();
    return names;
}

bool hasSymbol(std::string_view name) { return drawings().count(name) > 0; }

// Gives back false and leaves the painter untouched when the name is unknown.
bool drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color, FontWeight weight)
{
    auto found = drawings().find(name);
    if (found == drawings().end())
        return false;
    QPainterPath path = found->second(Pen { strokeWidth(weight) });
    // The symbol keeps its square shape, centred in the box: in one of 30 × 20 it is 20 wide with
    // 5 free on the left and right.
    qreal side = std::min(box.width(), box.height());
    QTransform place;
    place.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    // The scale acts on the points first and the move after it, so the box's position is not
    // scaled.
    place.scale(side / kGrid, side / kGrid);
    // The caller's painter gets its own render hints back after the fill.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(place.map(path), color);
    painter.restore();
    return true;
}

QIcon symbolIcon(std::string_view name, qreal points, const QColor& color, FontWeight weight)
{
    QIcon icon;
    for (qreal scale : { 1.0, 2.0 }) {
        // Rounded up so that a fractional size is not cut: 11 points make pixmaps of 11 and 22
        // pixels, 12.5 points of 13 and 25.
        int pixels = static_cast<int>(std::ceil(points * scale));
        QPixmap pixmap(pixels, pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawSymbol(painter, name, QRectF(0, 0, pixels, pixels), color, weight);
        painter.end();
        // Set after the drawing, which counts in real pixels. With a ratio of 2 set before, the
        // painter would count in points, and a box of 22 would cover 44 pixels and be cut.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

SymbolView::SymbolView(std::string name, qreal points, FontWeight weight, QWidget* parent)
    : QWidget(parent)
    , name_(std::move(name))
    , points_(points)
    , weight_(weight)
{
    // Layouts neither stretch nor squeeze the view; it stays at the size of its hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(std::string name)
{
    if (name == name_)
        return;
    name_ = std::move(name);
    // A repaint is enough, as the size depends on the points and not on the name.
    update();
}

void SymbolView::setColor(std::optional<QColor> color)
{
    // Nothing as the colour gives the choice back to the palette.
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    int side = static_cast<int>(std::ceil(points_));
    return { side, side };
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The inactive group is not used, so the symbol keeps its colour when its window loses the
    // focus.
    auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // A colour that was set is used even while the view is disabled; the palette's dimming applies
    // without one.
    drawSymbol(painter, name_, QRectF(rect()), color_.value_or(palette().color(group, QPalette::WindowText)), weight_);
}

} // namespace velmot::ui
