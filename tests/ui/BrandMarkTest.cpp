/*
 * Checks the brand mark's outlines and the pixels they give, for the status glyph with its badges,
 * the tile and the app icon. Most tests render an image through the helpers in BrandRender.hpp and
 * then read single device pixels, with y counted up from the bottom and turned into an image row
 * by rowOf. Scales 1 and 2 have their own expectations, because bar thickness and the kind of
 * badge differ between them. Many positions are exact, so a change to the mark's geometry has to
 * be matched in the tables here.
 */
#include "velmot/ui/menu/BrandMark.hpp"

#include "ui/BrandRender.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSet>

#include <map>
#include <vector>

namespace velmot {
namespace {

using BrandMark::State;
using test::alphaAt;
using test::render;
using test::renderSquare;
using test::rgbAt;
using test::rowOf;

// The colours of the mark's bars and cursor, with red in the highest of the three bytes. They are
// compared exactly, so the sampled points must lie well inside a shape, where no edge blends with
// the background.
constexpr uint32_t kText = 0xDDE3FF;
constexpr uint32_t kCursor = 0xFFB547;

// Holds each colour channel to the tolerance by itself. With a tolerance of 2, 0x202547 is near
// 0x1E2547, as red differs by 2, but 0x212547 is not.
bool near(uint32_t actual, uint32_t expected, int tolerance)
{
    for (int shift : { 16, 8, 0 }) {
        // Signed, since the difference of two unsigned values would wrap around when the actual
        // channel is the smaller.
        int a = static_cast<int>((actual >> shift) & 0xFF);
        int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return false;
    }
    return true;
}

// A rendered glyph with helpers that address device pixels inside the 18 × 18 mark box,
// counted from its bottom-left corner.
struct RenderedGlyph {
    QImage image;
    // Device pixels per point.
    qreal scale;

    // Renders with the parameter `s`, because `image` is declared before `scale` and so is
    // initialised first.
    RenderedGlyph(State state, qreal s)
        : image(render(BrandMark::glyphImage(state), s))
        , scale(s)
    {
    }
    // Turns a column of the mark into one of the image, which has room to the left of the mark.
    // With the mark at x 6 and scale 2, mark column 3 is image column 15.
    int column(int markPixel) const { return static_cast<int>(std::lround(BrandMark::markX() * scale)) + markPixel; }
    int alpha(int markPixel, int yUp) const { return alphaAt(image, column(markPixel), rowOf(image, yUp)); }
    // Takes a column of the whole image, not of the mark as `alpha` does; callers convert with
    // `column` where they need to.
    bool columnEmpty(int x) const
    {
        for (int y = 0; y < image.height(); ++y) {
            if (alphaAt(image, x, y) != 0)
                return false;
        }
        return true;
    }
};

TEST(BrandMarkTest, glyphWidthLeavesRoomForTheWidestBadgeOnly)
{
    struct Case {
        const char* name;
        std::map<State, qreal> symbolWidths;
        qreal widest;
        qreal markX;
    };
    // A symbol starts at x 17 of the 18-point mark, so it sticks out by its width less 1, rounded
    // up to a whole point. The same room is added on the left to keep the mark centred. A width of
    // 7.5 sticks out 6.5, which gives 7 on each side and 18 + 14 = 32 in all. A symbol of width 1
    // sticks out by nothing.
    const Case cases[] = {
        { "no symbol loads", {}, 18, 0 },
        { "a symbol narrower than the mark", { { State::loading, 1 } }, 18, 0 },
        { "a 7 pt symbol", { { State::handsFree, 7 } }, 30, 6 },
        { "a 7.5 pt symbol rounds up symmetrically", { { State::handsFree, 7.5 } }, 32, 7 },
        { "the widest of several", { { State::handsFree, 6 }, { State::loading, 8.6 }, { State::attention, 7 } }, 34,
            8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The symbol sizes come from the table instead of the real symbols, so the results do not
        // depend on what this system can load; nullopt stands for a symbol that did not load.
        auto width = BrandMark::glyphWidth([&](State state) -> std::optional<QSizeF> {
            auto found = c.symbolWidths.find(state);
            if (found == c.symbolWidths.end())
                return std::nullopt;
            return QSizeF(found->second, 7);
        });
        EXPECT_EQ(width.widestGlyph, c.widest);
        EXPECT_EQ(width.markX, c.markX);
    }
}

TEST(BrandMarkTest, theGlyphHasRoomForEveryBadgeAtEveryScale)
{
    // The room from the mark's left edge to the image's right edge, in points.
    qreal right = BrandMark::widestGlyph() - BrandMark::markX();
    for (auto state : BrandMark::kStates) {
        SCOPED_TRACE(test::stateName(state));
        auto rows = BrandMark::pixelBadgeRows(state);
        auto symbol = BrandMark::badgeImage(state);
        EXPECT_EQ(rows.empty(), !symbol.has_value()) << "a pixel badge and a symbol badge go together";
        // A pixel badge begins at x 18, just beside the mark, and takes one point for each
        // character of a row.
        for (auto row : rows)
            EXPECT_LE(18 + static_cast<qreal>(row.size()), right);
        if (symbol) {
            // A symbol begins one point further left than a pixel badge, inside the mark's box,
            // which is why 17 stands here.
            EXPECT_LE(17 + symbol->size.width(), right);
            EXPECT_LE(symbol->size.height(), 18);
        }
    }
}

TEST(BrandMarkTest, everyStateIsAnEighteenPointTemplateOfOneWidthThatSaysItsState)
{
    // Read with at(), so a state that is added to kStates but not here makes the test fail.
    const std::map<State, QString> descriptions = {
        { State::idle, "Velmot" },
        { State::listening, "Velmot, listening" },
        { State::handsFree, "Velmot, hands-free" },
        { State::transcribing, "Velmot, transcribing" },
        { State::loading, "Velmot, model loading" },
        { State::attention, "Velmot, needs attention" },
    };
    test::qtApp();
    for (auto state : BrandMark::kStates) {
        SCOPED_TRACE(test::stateName(state));
        auto image = BrandMark::glyphImage(state);
        EXPECT_TRUE(image.isTemplate());
        // One size for all states, so a change of state does not shift what stands next to the
        // glyph.
        EXPECT_EQ(image.size, QSizeF(BrandMark::widestGlyph(), 18));
        EXPECT_EQ(image.description, descriptions.at(state));
        for (qreal scale : { 1.0, 2.0 }) {
            // The pixmap's size is in device pixels: an icon with no image made for 2x would show
            // up here as too small.
            auto pixmap = image.icon.pixmap(image.size.toSize(), scale);
            EXPECT_EQ(pixmap.size(), (image.size * scale).toSize()) << "at " << scale << "x";
        }
    }
}

TEST(BrandMarkTest, outlinesStayInsideTheBoxAndOffTheCaretBand)
{
    // The 18-point box, drawn in by half a point on each side.
    const QRectF box(0.5, 0.5, 17, 17);
    // The gap from y 11 to 13, made smaller by 0.01 at both ends, so that a caret ending exactly
    // at 11 and a bar starting exactly at 13 do not count as touching it.
    const QRectF caretBand(10, 11.01, 5, 1.98);
    for (qreal scale : { 1.0, 2.0 }) {
        for (auto state : BrandMark::kStates) {
            SCOPED_TRACE(std::string(test::stateName(state)) + " at " + std::to_string(scale));
            // Asked for at each scale, as the bars have different thicknesses and positions at 1x
            // and 2x.
            auto outline = BrandMark::glyph(state, scale);
            EXPECT_TRUE(box.contains(outline.boundingRect())) << "bounds exceed the 18 pt box";
            EXPECT_FALSE(outline.intersects(caretBand)) << "the caret touches the upper bar's gap";
        }
    }
}

TEST(BrandMarkTest, renderedGlyphsKeepTheMarkInItsBoxAndOnlyBadgesToTheRight)
{
    for (qreal scale : { 1.0, 2.0 }) {
        for (auto state : BrandMark::kStates) {
            SCOPED_TRACE(std::string(test::stateName(state)) + " at " + std::to_string(scale));
            RenderedGlyph glyph(state, scale);
            ASSERT_EQ(glyph.image.size(), QSize(int(BrandMark::widestGlyph() * scale), int(18 * scale)));
            // The room on the left only balances the badge's room on the right and stays blank in
            // each state.
            for (int x = 0; x < glyph.column(0); ++x)
                EXPECT_TRUE(glyph.columnEmpty(x)) << "column " << x;
            bool badged = BrandMark::badgeImage(state).has_value();
            if (!badged) {
                // Only for states without a badge; what a badge may draw here is checked by the
                // two badge tests below.
                for (int x = glyph.column(int(18 * scale)); x < glyph.image.width(); ++x)
                    EXPECT_TRUE(glyph.columnEmpty(x)) << "column " << x;
            }
            // Nothing between the caret's top (y 11) and the upper bar (y 13) over x 10 to 15.
            for (int y = int(11 * scale); y < int(13 * scale); ++y) {
                // At 2x this covers columns 20 to 29 in rows 22 to 25.
                for (int x = int(10 * scale); x < int(15 * scale); ++x)
                    EXPECT_EQ(glyph.alpha(x, y), 0) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(BrandMarkTest, theIdleMarkIsCentredInItsImage)
{
    for (qreal scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        RenderedGlyph glyph(State::idle, scale);
        int left = 0;
        // The width test comes first, so a blank image ends the loop instead of reading past its
        // edge.
        while (left < glyph.image.width() && glyph.columnEmpty(left))
            ++left;
        int right = 0;
        while (right < glyph.image.width() && glyph.columnEmpty(glyph.image.width() - 1 - right))
            ++right;
        EXPECT_GT(left, 0);
        EXPECT_EQ(left, right);
    }
}

// The device pixels that hold any ink.
QRect inkBox(const QImage& image)
{
    // Starts as a null rectangle; joining it with the first pixel gives just that pixel, and an
    // image without ink leaves it null.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (alphaAt(image, x, y) != 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

// In a tray's square slot, smaller than the image (a status item's width does not fit), the mark
// keeps its shape: one factor across and down, the image centred, and every pixel whole.
TEST(BrandMarkTest, inATraysSquareSlotTheGlyphKeepsItsShapeCentredOnWholePixels)
{
    for (auto state : BrandMark::kStates) {
        SCOPED_TRACE(test::stateName(state));
        auto image = BrandMark::glyphImage(state);
        // The glyph at its own size is the measure for the scaled ones.
        QImage own = render(image, 1);
        QRect ownInk = inkBox(own);
        // How far the middle of the ink lies from the middle of the image. A badge moves it to the
        // right, so the slot has to show the same offset, scaled, and not zero. The conversion to
        // QRectF keeps half pixels, which QRect::center() would drop.
        QPointF ownMiddle = QRectF(ownInk).center() - QPointF(own.width() / 2.0, own.height() / 2.0);
        for (int side : { 22, 24 }) {
            SCOPED_TRACE(side);
            QImage slot = test::renderInSlot(image, side);
            QRect ink = inkBox(slot);
            // The smaller of the two ratios, so that the whole image fits. For an image 30 points
            // wide in a 22-pixel slot it is 22 / 30, about 0.73; the height alone would allow 22 /
            // 18.
            double factor = std::min(side / BrandMark::widestGlyph(), side / 18.0);
            // The two pixels of leeway are for edges moved to whole pixels at either end.
            EXPECT_NEAR(ink.width(), ownInk.width() * factor, 2) << "across";
            EXPECT_NEAR(ink.height(), ownInk.height() * factor, 2) << "down";
            QPointF middle = QRectF(ink).center() - QPointF(side / 2.0, side / 2.0);
            EXPECT_NEAR(middle.x(), ownMiddle.x() * factor, 1.5) << "centred across";
            EXPECT_NEAR(middle.y(), ownMiddle.y() * factor, 1.5) << "centred down";
            // Counts the pixels that are neither clear nor solid, as smoothed scaling would leave
            // along the edges.
            int partial = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    partial += alphaAt(slot, x, y) != 0 && alphaAt(slot, x, y) != 255;
            EXPECT_EQ(partial, 0) << "pixels only partly covered";
        }
    }
}

TEST(BrandMarkTest, barsAndCursorCoverWholeDevicePixels)
{
    struct Point {
        int x, y; // device pixels in the mark box, y up
    };
    struct Case {
        const char* name;
        State state;
        qreal scale;
        std::vector<Point> filled;
        std::vector<Point> empty;
    };
    // Each bar is pinned by filled pixels with empty neighbours. At 1x, row 13 is filled and rows
    // 12 and 14 are empty, so the bar is one pixel thick; column 15 is filled and 16 empty, so it
    // ends at x 16. At 2x, a 1.5-point bar centred at 13.75 is 3 pixels around 27.5: rows 26 to 28
    // are filled, 25 and 29 empty.
    const Case cases[] = {
        { "1x: 1 pt bars on rows 13 and 7, bars end at 16 and 9", State::idle, 1,
            { { 13, 13 }, { 15, 13 }, { 5, 7 }, { 8, 7 }, { 11, 7 } },
            { { 13, 12 }, { 13, 14 }, { 16, 13 }, { 5, 6 }, { 5, 8 }, { 9, 7 }, { 12, 7 } } },
        { "1x listening: a 3 pt cursor from 2 to 11", State::listening, 1, { { 11, 6 }, { 13, 6 }, { 12, 9 } },
            { { 14, 6 }, { 12, 11 }, { 10, 6 } } },
        { "1x transcribing: 3 pt bars from x 1 to 17 and to 9", State::transcribing, 1,
            { { 16, 13 }, { 16, 15 }, { 5, 5 }, { 8, 7 } }, { { 17, 14 }, { 13, 12 }, { 13, 16 }, { 5, 4 }, { 5, 8 }, { 9, 6 } } },
        { "1x attention: an exclamation mark with a gap", State::attention, 1, { { 12, 8 }, { 11, 7 } },
            { { 12, 5 }, { 14, 8 } } },
        { "2x: 1.5 pt bars centred at 13.75 and 7.75", State::idle, 2,
            { { 26, 26 }, { 26, 28 }, { 10, 14 }, { 10, 16 } }, { { 26, 25 }, { 26, 29 }, { 10, 13 }, { 10, 17 } } },
        { "2x transcribing keeps its 3 pt bars", State::transcribing, 2, { { 33, 26 }, { 33, 31 } },
            { { 34, 28 }, { 20, 25 }, { 20, 32 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderedGlyph glyph(c.state, c.scale);
        // Full coverage is required: an edge that falls between two device pixels would give an
        // alpha between 0 and 255 and fail here or below.
        for (auto p : c.filled)
            EXPECT_EQ(glyph.alpha(p.x, p.y), 255) << "filled at " << p.x << ", " << p.y;
        for (auto p : c.empty)
            EXPECT_EQ(glyph.alpha(p.x, p.y), 0) << "empty at " << p.x << ", " << p.y;
    }
}

TEST(BrandMarkTest, atOneXTheBadgesArePixelPatternsCentredOnTheMark)
{
    for (auto state : { State::handsFree, State::loading, State::attention }) {
        SCOPED_TRACE(test::stateName(state));
        RenderedGlyph glyph(state, 1);
        auto rows = BrandMark::pixelBadgeRows(state);
        // The row of the pattern's top line, counted up from the bottom. Six lines give 24 / 2 - 1
        // = 11 and fill rows 11 to 6, with 6 rows free on either side. Seven lines also start at
        // row 11, as the division rounds down, and so sit half a pixel low.
        int top = (static_cast<int>(rows.size()) + 18) / 2 - 1;
        for (int x = glyph.column(18); x < glyph.image.width(); ++x) {
            for (int y = 0; y < 18; ++y) {
                // Pattern lines run downwards while y runs up, so this is negative above the
                // pattern and reaches rows.size() or more below it.
                int i = top - y;
                int j = x - glyph.column(18);
                // The range checks must come before the lookups. They also let lines have
                // different lengths: what lies past the end of a line counts as empty.
                bool marked = i >= 0 && i < int(rows.size()) && j < int(rows[i].size()) && rows[i][j] == '#';
                EXPECT_EQ(alphaAt(glyph.image, x, rowOf(glyph.image, y)), marked ? 255 : 0)
                    << "pixel column " << j << ", row " << i;
            }
        }
    }
}

TEST(BrandMarkTest, fromTwoXTheBadgesAreSymbolsBesideTheMark)
{
    for (auto state : BrandMark::kStates) {
        SCOPED_TRACE(test::stateName(state));
        RenderedGlyph glyph(state, 2);
        QRect drawn;
        // Column 36 is the mark's right edge at 2x. The symbol's box starts one point earlier, but
        // ink there cannot be told from the mark's own and is not looked at.
        for (int x = glyph.column(36); x < glyph.image.width(); ++x) {
            for (int y = 0; y < glyph.image.height(); ++y) {
                if (alphaAt(glyph.image, x, y) != 0)
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        auto symbol = BrandMark::badgeImage(state);
        if (!symbol) {
            EXPECT_TRUE(drawn.isNull());
            continue;
        }
        // The symbol's box: x 17, y round((18 - h) / 2), its own size; in device pixels, y down.
        qreal y = std::round((18 - symbol->size.height()) / 2);
        // A symbol of 7 by 7 points has y = round(5.5) = 6, so its box starts (18 - 6 - 7) * 2 =
        // 10 pixels from the top and is 14 pixels high.
        QRectF box((BrandMark::markX() + 17) * 2, (18 - y - symbol->size.height()) * 2, symbol->size.width() * 2,
            symbol->size.height() * 2);
        EXPECT_FALSE(drawn.isNull());
        // One device pixel of leeway on each side, for smoothed edges.
        EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(QRectF(drawn))) << "drawn outside the symbol's box";
    }
}

TEST(BrandMarkTest, drawingWithoutAPainterDrawsNothing)
{
    test::qtApp();
    // Never given a device to paint on, so it is not active.
    QPainter inactive;
    // The cast gives both entries the type QPainter*, without which the list would have no single
    // type.
    for (QPainter* painter : { static_cast<QPainter*>(nullptr), &inactive }) {
        EXPECT_FALSE(BrandMark::drawGlyph(painter, State::idle));
        EXPECT_FALSE(BrandMark::drawTile(painter, QRectF(0, 0, 64, 64)));
        EXPECT_FALSE(BrandMark::drawIcon(painter, QRectF(0, 0, 64, 64), BrandMark::kAppIconLook));
    }
}

// The continuous corner: the straight edges end 1.52866483 r from each corner, and the curve
// crosses the corner's diagonal 0.2915 r in from the corner point (the middle of its central
// Bézier segment); all four corners alike.
TEST(BrandMarkTest, theSquircleHasFourEqualContinuousCorners)
{
    // Placed away from the origin, so that a corner worked out without the square's position would
    // be noticed.
    const QRectF square(10, 20, 100, 100);
    // The straight edges end about 34.4 from each corner, which is less than half the side, so
    // neighbouring corners do not run into each other.
    const qreal r = 22.5;
    auto shape = BrandMark::squircle(square, r);
    EXPECT_EQ(shape.boundingRect(), square);

    // Points given from the corner point along the two edges, for each corner.
    struct Corner {
        const char* name;
        QPointF c, alongX, alongY;
    };
    // The names count y upwards, while QRectF calls the edge with the smallest y its top; hence
    // bottom-left is topLeft().
    const Corner corners[] = {
        { "bottom-left", square.topLeft(), { 1, 0 }, { 0, 1 } },
        { "bottom-right", square.topRight(), { -1, 0 }, { 0, 1 } },
        { "top-left", square.bottomLeft(), { 1, 0 }, { 0, -1 } },
        { "top-right", square.bottomRight(), { -1, 0 }, { 0, -1 } },
    };
    for (const auto& corner : corners) {
        SCOPED_TRACE(corner.name);
        // Goes a and b times the radius along the two edges. From the bottom-left corner, a = 1.54
        // and b = 0.002 give the point 44.65, 20.045.
        auto at = [&](qreal a, qreal b) { return corner.c + r * (a * corner.alongX + b * corner.alongY); };
        // This point and the next lie 0.01 r to either side of the curve along each edge, so the
        // curve must cross the diagonal between them.
        EXPECT_TRUE(shape.contains(at(0.2915 + 0.01, 0.2915 + 0.01)));
        EXPECT_FALSE(shape.contains(at(0.2915 - 0.01, 0.2915 - 0.01)));
        EXPECT_TRUE(shape.contains(at(1.54, 0.002))) << "straight edge";
        // Tells this corner from a plain arc of the same radius, which would already have met the
        // straight edge at 1.0 r and would contain the point.
        EXPECT_FALSE(shape.contains(at(1.0, 0.002))) << "already curving";
        EXPECT_TRUE(shape.contains(at(0.002, 1.54))) << "straight edge";
        EXPECT_FALSE(shape.contains(at(0.002, 1.0))) << "already curving";
    }
}

TEST(BrandMarkTest, theTileRunsEdgeToEdgeWithRoundCorners)
{
    for (qreal scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        auto tile = render(BrandMark::tileImage(64), scale);
        int last = tile.width() - 1;
        int middle = tile.height() / 2;
        for (auto [x, y] : { std::pair { 0, 0 }, { last, 0 }, { 0, last }, { last, last } })
            EXPECT_EQ(alphaAt(tile, x, y), 0) << "corner " << x << ", " << y;
        // Solid out to both edges: the tile has no margin of its own, unlike the app icon.
        for (int x = 0; x <= last; ++x)
            EXPECT_EQ(alphaAt(tile, x, middle), 255) << "middle row at " << x;

        // Takes a point on the tile's 64-unit grid with y up, so the same points serve both
        // scales.
        auto at = [&](qreal x, qreal yUp) { return rgbAt(tile, int(x * scale), rowOf(tile, int(yUp * scale))); };
        EXPECT_EQ(at(30, 42), kText) << "upper bar";
        EXPECT_EQ(at(20, 23), kText) << "lower bar";
        EXPECT_EQ(at(37, 23), kCursor) << "cursor";
        // The background changes colour from top to bottom. The sampled rows are the first and
        // last of the image, and the leeway of 2 allows for their not lying exactly at the ends of
        // the change.
        EXPECT_TRUE(near(at(32, 63.5), 0x1E2547, 2)) << std::hex << at(32, 63.5) << " at the top";
        EXPECT_TRUE(near(at(32, 0.2), 0x11152A, 2)) << std::hex << at(32, 0.2) << " at the bottom";
    }
}

TEST(BrandMarkTest, theIconAt1024KeepsItsMarginAndCastsItsShadowDownwards)
{
    auto icon = renderSquare(1024, 1, [](QPainter& painter, QRectF rect) {
        BrandMark::drawIcon(&painter, rect, BrandMark::kAppIconLook);
    });
    // The total alpha of a row; 0 means that each pixel in it is clear.
    auto rowAlpha = [&](int y) {
        long sum = 0;
        for (int x = 0; x < 1024; ++x)
            sum += alphaAt(icon, x, y);
        return sum;
    };
    // The tile starts 100 pixels in, so 60 leaves space for a soft shadow. The bottom is left out
    // because the shadow falls there.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(rowAlpha(i), 0) << "top row " << i;
        for (int y = 0; y < 1024; y += 8) {
            EXPECT_EQ(alphaAt(icon, i, y), 0) << "left margin " << i << ", " << y;
            EXPECT_EQ(alphaAt(icon, 1023 - i, y), 0) << "right margin " << i << ", " << y;
        }
    }
    long above = 0;
    long below = 0;
    // Adds up the whole margin above the tile and the whole margin below it, 100 rows each.
    for (int i = 0; i < 100; ++i) {
        above += rowAlpha(i);
        below += rowAlpha(1023 - i);
    }
    EXPECT_GT(below, 4 * above) << "the shadow falls below the tile";
    // The tile ends at row 924, so this point is in the shadow just below it.
    int shadow = alphaAt(icon, 512, 930);
    EXPECT_GT(shadow, 0);
    // 0.35 * 255 is 89.25, which 90 covers after rounding.
    EXPECT_LE(shadow, 90) << "black at 0.35 at most";

    EXPECT_EQ(alphaAt(icon, 512, 512), 255);
    // One pixel in from the corner of the tile's square, which the rounded corner leaves at least
    // partly uncovered.
    EXPECT_LT(alphaAt(icon, 101, 101), 255) << "continuous corner";
    // Compares the red of a row just inside the top edge with that of a row five pixels further
    // down, past the light band.
    int highlight = qRed(icon.pixel(512, 101));
    int beneath = qRed(icon.pixel(512, 106));
    EXPECT_GE(highlight - beneath, 25) << "a light band along the top edge";

    // The mark on the 64 grid over the tile: 100 px in, 824 / 64 px a unit.
    auto grid = [&](qreal x, qreal yUp) {
        // For example 30, 42.5 becomes column 486 and row 647 from the bottom, the fractions being
        // dropped.
        return rgbAt(icon, int(100 + x * 12.875), rowOf(icon, int(100 + yUp * 12.875)));
    };
    EXPECT_EQ(grid(30, 42.5), kText);
    EXPECT_EQ(grid(37.75, 23.5), kCursor);
}

TEST(BrandMarkTest, iconsOfSixteenDevicePixelsGetTheSimplifiedMark)
{
    struct Case {
        const char* name;
        qreal points;
        qreal scale;
        bool simplified;
    };
    // The number of device pixels decides, not the size in points: 8 points at 2x make 16 pixels
    // and get the simplified mark, while 16 points at 2x make 32 and do not. 17 is the first size
    // past the limit.
    const Case cases[] = {
        { "16 px", 16, 1, true },
        { "8 pt at 2x is 16 px", 8, 2, true },
        { "17 px", 17, 1, false },
        { "16 pt at 2x is 32 px", 16, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto icon = renderSquare(c.points, c.scale, [](QPainter& painter, QRectF rect) {
            BrandMark::drawIcon(&painter, rect, BrandMark::kAppIconLook);
        });
        // Where the simplified mark has the square left end of its upper bar and its cursor, on a
        // 16 grid over the whole image; the rounded mark leaves the first of these to the tile.
        int unit = icon.width() / 16;
        // At 16 pixels a unit is 1 and this is column 3, row 9; at 32 it is column 6, row 18. At
        // 17 the division gives 1 again, so the same pixel is read as at 16.
        uint32_t barEnd = rgbAt(icon, 3 * unit, rowOf(icon, 9 * unit));
        uint32_t cursor = rgbAt(icon, 9 * unit, rowOf(icon, 5 * unit));
        if (c.simplified) {
            EXPECT_EQ(barEnd, kText);
            EXPECT_EQ(cursor, kCursor);
        } else {
            // Only the bar's end is compared here, as it alone is known to differ between the two
            // marks.
            EXPECT_NE(barEnd, kText);
        }
    }
}

} // namespace
} // namespace velmot
