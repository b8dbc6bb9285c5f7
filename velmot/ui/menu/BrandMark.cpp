/*
 * Builds the brand mark, two lines of text with a cursor, as vector paths and paints it in three
 * forms: a black status glyph with a badge for some states, a coloured tile, and the app icon with
 * shadow and highlight. The shapes sit on small grids whose y grows upwards, so unflip() turns the
 * painter round before they are placed; drawGlyph() expects its caller to have done that. The
 * painter's device scale decides the details, such as bar thickness, pixel badges and snapping.
 * Icons hold a drawing function, which runs again whenever they are painted.
 */
#include "velmot/ui/menu/BrandMark.hpp"

#include "velmot/ui/menu/StudioColor.hpp"

#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmot::BrandMark {

namespace {

// The mark's box is 18 points square, which is also the glyph's height; outline badges start at x
// 17, pixel badges at 18.
constexpr qreal kBox = 18;
constexpr qreal kBadgeX = 17;
constexpr qreal kCornerShare = 0.225;

// The mark on the 64 grid (tile and app icon) and on the 16 grid (app icon at 16 pixels).
constexpr Text kTileText = { 9, 10, 42.5, 54, 23.5, 32, QRectF(34.5, 14.5, 6.5, 18), true };
constexpr qreal kTileCursorRadius = 3.25;
// Edges lie on whole units: bars 2 thick centred at y 10 and 6 cover 9 to 11 and 5 to 7, so at 16
// pixels none falls between two pixels.
constexpr Text kSmallText = { 2, 3, 10, 13, 6, 8, QRectF(9, 4, 1, 4), false };

constexpr uint32_t kTileTop = 0x1E2547;
constexpr uint32_t kTileBottom = 0x11152A;

// Badge bitmaps for low scales, top row first; pixelBadge() turns each '#' into a square of one
// unit.
constexpr std::array<std::string_view, 8> kLockRows = {
    ".#####.",
    ".#...#.",
    ".#...#.",
    "#######",
    "#######",
    "#######",
    "#######",
    "#######",
};
constexpr std::array<std::string_view, 8> kArrowRows = {
    "..##..",
    "..##..",
    "..##..",
    "..##..",
    "..##..",
    "######",
    ".####.",
    "..##..",
};
constexpr std::array<std::string_view, 7> kTriangleRows = {
    "...#...",
    "..###..",
    "..#.#..",
    ".##.##.",
    ".#####.",
    "###.###",
    "#######",
};

// The device pixels one unit of the painter's current coordinates covers.
qreal deviceScale(const QPainter& painter)
{
    // The width of the mapped unit square stays positive when y is flipped, and the device
    // transform includes the device pixel ratio, so an otherwise unscaled painter at 2x gives 2.
    return std::abs(painter.deviceTransform().mapRect(QRectF(0, 0, 1, 1)).width());
}

bool usable(const QPainter* painter) { return painter && painter->isActive(); }

// Makes the painter's coordinates inside `rect` unflipped, with the origin at its bottom-left.
void unflip(QPainter& painter, const QRectF& rect)
{
    painter.translate(rect.left(), rect.top() + rect.height());
    painter.scale(1, -1);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

// A symbol's outline moved so that its bounding box starts at the origin.
Badge normalized(const QPainterPath& outline)
{
    auto bounds = outline.boundingRect();
    return { outline.translated(-bounds.topLeft()), bounds.size() };
}

QPainterPath stroked(const QPainterPath& centre, qreal width, Qt::PenCapStyle cap)
{
    // The line becomes a filled outline, so it can be united with other shapes and its bounds
    // include the line's width.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centre);
}

// Heavy symbols about 7 points high, standing in for the system's symbol images.
Badge lockSymbol()
{
    QPainterPath shackle;
    shackle.moveTo(2.1, 4.6);
    shackle.lineTo(2.1, 6.4);
    // As y grows upwards here, Qt's angles 180 to 360 run over the top: from (2.1, 6.4) through
    // (3.5, 7.8) to (4.9, 6.4).
    shackle.arcTo(QRectF(2.1, 5.0, 2.8, 2.8), 180, 180);
    shackle.lineTo(4.9, 4.6);
    return normalized(roundedRect(QRectF(0, 0, 7, 5), 1.2).united(stroked(shackle, 1.4, Qt::FlatCap)));
}

Badge arrowSymbol()
{
    QPainterPath arrow;
    arrow.moveTo(3.25, 7.3);
    arrow.lineTo(3.25, 1.1);
    arrow.moveTo(0.9, 3.45);
    arrow.lineTo(3.25, 1.1);
    arrow.lineTo(5.6, 3.45);
    return normalized(stroked(arrow, 1.8, Qt::RoundCap).simplified());
}

Badge triangleSymbol()
{
    QPainterPath triangle;
    triangle.moveTo(0.75, 0.75);
    triangle.lineTo(8.05, 0.75);
    triangle.lineTo(4.4, 7.05);
    triangle.closeSubpath();
    // Stroking the edge rounds the corners and adds 0.75 all round, so a base from 0.75 to 8.05
    // grows to 0 to 8.8.
    auto body = triangle.united(stroked(triangle, 1.5, Qt::RoundCap));
    QPainterPath mark = roundedRect(QRectF(3.8, 3.0, 1.2, 2.8), 0.6);
    mark.addEllipse(QPointF(4.4, 1.95), 0.65, 0.65);
    // The exclamation mark is cut out, so that it stays visible in a glyph of a single colour.
    return normalized(body.subtracted(mark));
}

std::optional<QSizeF> symbolSize(State state)
{
    auto badge = badgeImage(state);
    return badge ? std::optional(badge->size) : std::nullopt;
}

const GlyphWidth& processGlyphWidth()
{
    static const GlyphWidth width = glyphWidth(symbolSize);
    return width;
}

// An icon that holds no pixels: it draws into whatever painter shows it, at that painter's scale.
class DrawnEngine : public QIconEngine {
public:
    using Draw = std::function<void(QPainter&, const QRectF&)>;

    explicit DrawnEngine(Draw draw)
        : draw_(std::move(draw))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        if (usable(painter))
            draw_(*painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1);
    }

    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // A size of 36 by 36 pixels at scale 2 gives the drawing an 18 by 18 rect; the pixmap's
        // ratio scales it back up.
        draw_(painter, QRectF(QPointF(0, 0), QSizeF(size) / scale));
        return pixmap;
    }

    QIconEngine* clone() const override { return new DrawnEngine(draw_); }
    QString key() const override { return QStringLiteral("velmot.drawn"); }

private:
    Draw draw_;
};

// The painter's current coordinates mapped onto a `grid` × `grid` square over `rect`.
void mapGrid(QPainter& painter, const QRectF& rect, qreal grid)
{
    painter.translate(rect.x(), rect.y());
    painter.scale(rect.width() / grid, rect.height() / grid);
}

// --- Shadow ---------------------------------------------------------------------------------

// One pass of a box blur of radius r along rows (step 1) or columns (step = width).
void boxBlur(std::vector<float>& values, int width, int height, int radius, bool alongRows)
{
    if (radius < 1)
        return;
    int lines = alongRows ? height : width;
    int length = alongRows ? width : height;
    int step = alongRows ? 1 : width;
    std::vector<float> line(length);
    float span = 2.0F * radius + 1;
    for (int l = 0; l < lines; ++l) {
        float* start = values.data() + (alongRows ? l * width : l);
        // Values outside the image count as 0.
        auto at = [&](int i) { return (i < 0 || i >= length) ? 0.0F : start[i * step]; };
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += at(i);
        for (int i = 0; i < length; ++i) {
            line[i] = sum / span;
            sum += at(i + radius + 1) - at(i - radius);
        }
        for (int i = 0; i < length; ++i)
            start[i * step] = line[i];
    }
}

// Three box blurs approximate a Gaussian of standard deviation `sigma`.
void gaussianBlur(std::vector<float>& alpha, int width, int height, qreal sigma)
{
    // A box 2r + 1 = w wide has the variance (w² - 1) / 12, and three passes add up to (w² - 1) /
    // 4. Setting that equal to sigma² gives w = sqrt(4 sigma² + 1). For sigma 2, w is about 4.12
    // and r 1.56, rounded to 2.
    int radius = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, radius, true);
        boxBlur(alpha, width, height, radius, false);
    }
}

// Draws the shadow `shape` casts: black at `opacity`, moved by `offset` and blurred by `blur`
// (both in the painter's units), the way the platform's drawing shadows work.
void drawShadow(QPainter& painter, const QPainterPath& shape, QPointF offset, qreal blur, qreal opacity)
{
    QTransform toDevice = painter.deviceTransform();
    qreal scale = deviceScale(painter);
    // A blur of 24 at one pixel a unit gives sigma 12, radius 12 and a margin of 38; the three
    // passes reach 36 pixels out, so the margin holds the whole fade.
    qreal sigma = blur * scale / 2;
    int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
    QRect area = toDevice.map(shape.translated(offset)).boundingRect().toAlignedRect().adjusted(
        -margin, -margin, margin, margin);

    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        // The painter's own mapping, shifted so that the area's top-left corner becomes pixel (0,
        // 0) of the mask.
        maskPainter.setTransform(toDevice * QTransform::fromTranslate(-area.x(), -area.y()));
        maskPainter.fillPath(shape.translated(offset), Qt::black);
    }
    std::vector<float> alpha(static_cast<size_t>(area.width()) * area.height());
    for (int y = 0; y < area.height(); ++y) {
        auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < area.width(); ++x)
            alpha[static_cast<size_t>(y) * area.width() + x] = qAlpha(row[x]) / 255.0F;
    }
    gaussianBlur(alpha, area.width(), area.height(), sigma);
    for (int y = 0; y < area.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            float a = alpha[static_cast<size_t>(y) * area.width() + x] * static_cast<float>(opacity);
            row[x] = qRgba(0, 0, 0, std::clamp(static_cast<int>(std::lround(a * 255)), 0, 255));
        }
    }

    // Draw the mask in device pixels: a world transform that cancels the device's own scaling.
    painter.save();
    // The device transform is the world transform followed by the device's own part. Taking the
    // world out leaves that part, and its inverse as the new world makes the two cancel, so the
    // mask lands pixel for pixel on `area`, neither scaled nor flipped.
    QTransform deviceScaling = painter.worldTransform().inverted() * toDevice;
    painter.setWorldTransform(deviceScaling.inverted());
    painter.drawImage(area.topLeft(), mask);
    painter.restore();
}

} // namespace

// --- Text ---------------------------------------------------------------------------------------

QPainterPath Text::lines() const
{
    QPainterPath path;
    qreal half = thickness / 2;
    // Each bar is a closed subpath, which lets drawGlyph() snap it separately at small scales. The
    // right end is cut square.
    for (auto [y, end] : { std::pair { upperY, upperEnd }, std::pair { lowerY, lowerEnd } }) {
        path.moveTo(end, y + half);
        if (rounded) {
            // The left half disc, from its top over its left to its bottom (y grows upwards).
            path.arcTo(QRectF(leftEnd, y - half, thickness, thickness), 270, -180);
        } else {
            path.lineTo(leftEnd, y + half);
            path.lineTo(leftEnd, y - half);
        }
        path.lineTo(end, y - half);
        path.closeSubpath();
    }
    return path;
}

// --- Glyph --------------------------------------------------------------------------------------

GlyphWidth glyphWidth(const std::function<std::optional<QSizeF>(State)>& symbolSize)
{
    qreal widest = kBox;
    for (auto state : kStates) {
        if (auto size = symbolSize(state))
            widest = std::max(widest, size->width() + kBadgeX);
    }
    // The mark stays in the middle, so the room the widest badge needs on the right is matched on
    // the left. The triangle, about 8.8 wide, reaches x 25.8; that is 16.8 from the centre at 9,
    // rounded up to 17, so the glyph is 34 wide and the mark starts at x 8.
    qreal width = 2 * std::ceil(widest - kBox / 2);
    return { width, (width - kBox) * 0.5 };
}

qreal widestGlyph() { return processGlyphWidth().widestGlyph; }
qreal markX() { return processGlyphWidth().markX; }

QString description(State state)
{
    switch (state) {
    case State::idle:
        return QStringLiteral("Velmot");
    case State::listening:
        return QStringLiteral("Velmot, listening");
    case State::handsFree:
        return QStringLiteral("Velmot, ") + QStringLiteral("hands-free");
    case State::transcribing:
        return QStringLiteral("Velmot, ") + QStringLiteral("transcribing");
    case State::loading:
        return QStringLiteral("Velmot, ") + QStringLiteral("model loading");
    case State::attention:
        return QStringLiteral("Velmot, needs attention");
    }
    return QStringLiteral("Velmot");
}

Image glyphImage(State state)
{
    // QIcon takes ownership of the engine. The state is captured by value because the drawing
    // outlives this call.
    QIcon icon(new DrawnEngine([state](QPainter& painter, const QRectF& rect) {
        // A box of another size (a tray's square slot) gets the image at one factor across and
        // down, centred, at a whole number of device pixels per point where one fits.
        qreal ratio = deviceScale(painter);
        if (ratio <= 0)
            return;
        // A 22 by 22 slot at ratio 2 gives 22 / 34, about 0.647. That is 1.29 pixels a point,
        // floored to 1, so the factor becomes 0.5 and the image 17 by 9 points. At ratio 1 the
        // factor stays 0.647, and drawGlyph() snaps the shapes instead.
        qreal factor = std::min(rect.width() / widestGlyph(), rect.height() / kBox);
        // A factor of 1 is left alone, so that full size is not shrunk at a ratio such as 1.5.
        if (std::abs(factor - 1) > 1e-9 && factor * ratio >= 1)
            factor = std::floor(factor * ratio) / ratio;
        QSizeF size(widestGlyph() * factor, kBox * factor);
        QPointF origin = rect.center() - QPointF(size.width() / 2, size.height() / 2);
        origin = QPointF(std::round(origin.x() * ratio) / ratio, std::round(origin.y() * ratio) / ratio);
        painter.save();
        unflip(painter, QRectF(origin, size));
        painter.scale(factor, factor);
        drawGlyph(&painter, state);
        painter.restore();
    }));
    // A mask icon may be recoloured by the platform from its alpha, so the glyph is drawn in plain
    // black.
    icon.setIsMask(true);
    return { icon, QSizeF(widestGlyph(), kBox), description(state) };
}

Text glyphText(State state, qreal scale)
{
    // Bar thickness and centres that cover whole device pixels at 1x and at 2x.
    bool fine = scale >= 1.5;
    // At 2x the upper bar covers y 13 to 14.5, which is 26 to 29 in pixels, and the lower one 7 to
    // 8.5. At 1x they cover 13 to 14 and 7 to 8.
    qreal t = fine ? 1.5 : 1;
    qreal upperY = fine ? 13.75 : 13.5;
    qreal lowerY = fine ? 7.75 : 7.5;
    switch (state) {
    case State::idle:
    case State::loading:
        return { t, 2, upperY, 16, lowerY, 9, QRectF(11, 4, t, 7), true };
    case State::listening:
    case State::handsFree:
        return { t, 2, upperY, 16, lowerY, 9, QRectF(11, 2, 3, 9), true };
    case State::transcribing:
        // These thick bars cover y 13 to 16 and 5 to 8, whole points, so one set of numbers serves
        // both scales.
        return { 3, 1, 14.5, 17, 6.5, 9, QRectF(11, 2, 3, 9), true };
    case State::attention:
        return { t, 2, upperY, 16, lowerY, 9, QRectF(), true };
    }
    return { t, 2, upperY, 16, lowerY, 9, QRectF(11, 4, t, 7), true };
}

QPainterPath glyph(State state, qreal scale)
{
    auto text = glyphText(state, scale);
    auto path = text.lines();
    if (state == State::attention) {
        // An exclamation mark stands where the cursor would.
        path.addRoundedRect(QRectF(11, 3, 2, 2), 0.6, 0.6);
        path.addRoundedRect(QRectF(11, 6, 2, 5), 0.6, 0.6);
    } else {
        qreal radius = text.cursor.width() / 2;
        path.addRoundedRect(text.cursor, radius, radius);
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

std::optional<Badge> badgeImage(State state)
{
    switch (state) {
    case State::handsFree: {
        static const Badge lock = lockSymbol();
        return lock;
    }
    case State::loading: {
        static const Badge arrow = arrowSymbol();
        return arrow;
    }
    case State::attention: {
        static const Badge triangle = triangleSymbol();
        return triangle;
    }
    default:
        return std::nullopt;
    }
}

std::span<const std::string_view> pixelBadgeRows(State state)
{
    // Must name the same states as badgeImage(): at scales below 1 drawGlyph() draws no other
    // badge than this one.
    switch (state) {
    case State::handsFree:
        return kLockRows;
    case State::loading:
        return kArrowRows;
    case State::attention:
        return kTriangleRows;
    default:
        return {};
    }
}

QPainterPath pixelBadge(std::span<const std::string_view> rows)
{
    QPainterPath path;
    auto count = static_cast<qreal>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) {
            if (rows[i][j] != '#')
                continue;
            // Rows are centred on the box and go down as i grows: 8 rows give y 12 to 5, so the
            // badge covers 5 to 13 around the middle, 9. With 7 rows the half is floored, and it
            // covers 5 to 12.
            qreal y = std::floor((count + kBox) * 0.5) - 1 - static_cast<qreal>(i);
            path.addRect(QRectF(kBox + static_cast<qreal>(j), y, 1, 1));
        }
    }
    return path;
}

bool drawGlyph(QPainter* painter, State state)
{
    if (!usable(painter))
        return false;
    qreal scale = deviceScale(*painter);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(markX(), 0);

    auto path = glyph(state, scale);
    auto pixelRows = pixelBadgeRows(state);
    bool pixelDrawn = scale < 1.5 && !pixelRows.empty();
    if (pixelDrawn)
        path.addPath(pixelBadge(pixelRows));
    if (scale < 1) {
        // Below a pixel a point, each bar, cursor and badge square covers whole device pixels, at
        // least one, instead of fading into grey.
        QPainterPath snapped;
        // The polygons come back in device pixels. A box from 3.4 to 5.8 becomes 3 to 6; one from
        // 3.6 to 4.4 rounds to 4 at both ends and gets the least width, 1.
        for (const auto& shape : path.toSubpathPolygons(painter->deviceTransform())) {
            QRectF box = shape.boundingRect();
            qreal left = std::round(box.left()), top = std::round(box.top());
            snapped.addRect(QRectF(left, top, std::max<qreal>(1, std::round(box.right()) - left),
                std::max<qreal>(1, std::round(box.bottom()) - top)));
        }
        // Rounding can push boxes onto each other, and Qt's default odd-even rule would leave such
        // overlaps empty.
        snapped.setFillRule(Qt::WindingFill);
        painter->resetTransform();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillPath(snapped, Qt::black);
        painter->restore();
        // Returning here loses no badge: a scale below 1 is also below 1.5, so the badge is part
        // of the path already.
        return true;
    }
    painter->fillPath(path, Qt::black);

    if (auto badge = pixelDrawn ? std::nullopt : badgeImage(state)) {
        // Rounded to a whole point: the lock, about 8.5 high, would start at 4.75 and starts at 5.
        qreal y = std::round((kBox - badge->size.height()) / 2);
        painter->fillPath(badge->path.translated(kBadgeX, y), Qt::black);
    }
    painter->restore();
    return true;
}

// --- Tile and icon ------------------------------------------------------------------------------

QPainterPath squircle(const QRectF& rect, qreal radius)
{
    // `c` is the corner point; `u` and `v` are unit steps away from it, along the side the outline
    // arrives on and the side it leaves by.
    struct Corner {
        QPointF c, u, v;
    };
    const Corner corners[] = {
        { { rect.right(), rect.bottom() }, { -1, 0 }, { 0, -1 } }, // top-right (unflipped: bottom() is maxY)
        { { rect.right(), rect.top() }, { 0, 1 }, { -1, 0 } }, // bottom-right
        { { rect.left(), rect.top() }, { 1, 0 }, { 0, 1 } }, // bottom-left
        { { rect.left(), rect.bottom() }, { 0, -1 }, { 1, 0 } }, // top-left
    };
    QPainterPath path;
    // The curve starts about 1.53 radii from the corner, where a circular arc would start at 1, so
    // a side must be at least 3.06 radii long. With a radius of 0.225 of the width, the two
    // corners take about 0.69 of it.
    path.moveTo(rect.left() + 1.52866483 * radius, rect.bottom());
    for (const auto& corner : corners) {
        auto p = [&](qreal a, qreal b) { return corner.c + radius * (a * corner.u + b * corner.v); };
        path.lineTo(p(1.52866483, 0));
        path.cubicTo(p(1.08849323, 0), p(0.86840689, 0), p(0.66993427, 0.06245183));
        path.lineTo(p(0.63149399, 0.07491100));
        path.cubicTo(p(0.37282392, 0.16905899), p(0.16906013, 0.37282401), p(0.07491100, 0.63149399));
        path.lineTo(p(0.06245183, 0.66993427));
        path.cubicTo(p(0, 0.86840689), p(0, 1.08849323), p(0, 1.52866483));
    }
    path.closeSubpath();
    return path;
}

void fill(QPainter& painter, const QPainterPath& path, Gradient colours)
{
    painter.save();
    // The gradient spans the whole path, so both text bars share one run of colour.
    auto bounds = path.boundingRect();
    // Unflipped, the top of the box is its largest y, which Qt calls bottom().
    QLinearGradient gradient(bounds.center().x(), bounds.bottom(), bounds.center().x(), bounds.top());
    gradient.setColorAt(0, Studio::qcolor(colours.top));
    gradient.setColorAt(1, Studio::qcolor(colours.bottom));
    gradient.setSpread(QGradient::PadSpread);
    auto filled = path;
    filled.setFillRule(Qt::WindingFill);
    painter.fillPath(filled, gradient);
    painter.restore();
}

bool drawTile(QPainter* painter, const QRectF& rect)
{
    if (!usable(painter))
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    unflip(*painter, rect);
    QRectF r(0, 0, rect.width(), rect.height());
    // Filled before mapGrid(), because the squircle is measured in the rect's units while text and
    // cursor are on the 64 grid.
    fill(*painter, squircle(r, kCornerShare * r.width()), { kTileTop, kTileBottom });
    mapGrid(*painter, r, 64);
    fill(*painter, kTileText.lines(), { 0xDDE3FF, 0xDDE3FF });
    fill(*painter, roundedRect(kTileText.cursor, kTileCursorRadius), { 0xFFB547, 0xFFB547 });
    painter->restore();
    return true;
}

Image tileImage(qreal points)
{
    QIcon icon(new DrawnEngine([](QPainter& painter, const QRectF& rect) { drawTile(&painter, rect); }));
    return { icon, QSizeF(points, points), QString() };
}

bool drawIcon(QPainter* painter, const QRectF& rect, const Look& look)
{
    if (!usable(painter))
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    qreal devicePixels = rect.width() * deviceScale(*painter);
    unflip(*painter, rect);
    QRectF r(0, 0, rect.width(), rect.height());
    // Measures are for a canvas of 1024: the tile is inset by 100 on each side and so 824 wide,
    // with a corner radius of 185.4. The inset leaves room for the shadow.
    qreal k = r.width() / 1024;
    QRectF g = r.adjusted(100 * k, 100 * k, -100 * k, -100 * k);
    auto shape = squircle(g, kCornerShare * g.width());

    // Drawn first, so that the tile covers all but what sticks out. The negative y moves the
    // shadow down.
    drawShadow(*painter, shape, QPointF(0, -10 * k), 24 * k, 0.35);
    painter->fillPath(shape, Studio::qcolor(look.tile.bottom));
    fill(*painter, shape, look.tile);

    // Top highlight: the band between the tile and itself moved down, inside the tile.
    painter->save();
    painter->setClipPath(shape);
    QPainterPath band = shape;
    band.addPath(shape.translated(0, -2.5 * k));
    // Odd-even keeps what just one of the two shapes covers: a strip along the top, and one below
    // the tile that the clip removes.
    band.setFillRule(Qt::OddEvenFill);
    painter->fillPath(band, QColor(255, 255, 255, static_cast<int>(std::lround(0.16 * 255))));
    painter->restore();

    // Small icons get a mark made for their pixels.
    bool small = devicePixels <= 16.5;
    const Text& text = small ? kSmallText : kTileText;
    // The small mark spans the full rect, so at 16 pixels one unit is one pixel; the tile is only
    // about 12.9 pixels wide there and would put edges between pixels.
    mapGrid(*painter, small ? r : g, small ? 16 : 64);
    fill(*painter, text.lines(), look.text);
    fill(*painter, roundedRect(text.cursor, small ? 0 : kTileCursorRadius), look.cursor);
    painter->restore();
    return true;
}

} // namespace velmot::BrandMark
