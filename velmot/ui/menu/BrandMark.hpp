#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

class QPainter;

// The application's mark: a long text bar above a short one, with an upright cursor after the
// short one, as if text were being typed. Drawn as the menu-bar glyph, the in-app tile and the
// app icon.
//
// Paths and rectangles here are unflipped: the origin is the bottom-left corner and y grows
// upwards. The drawing routines take rectangles in the painter's own (Qt, y-down) coordinates and
// flip inside them.
namespace velmot::BrandMark {

enum class State { idle, listening, handsFree, transcribing, loading, attention };

inline constexpr std::array<State, 6> kStates = { State::idle, State::listening, State::handsFree,
    State::transcribing, State::loading, State::attention };

// A vertical gradient from `top` to `bottom`, each 0xRRGGBB; equal colours fill solid.
struct Gradient {
    uint32_t top;
    uint32_t bottom;
    constexpr bool operator==(const Gradient&) const = default;
};

// The colours of an app-icon drawing.
struct Look {
    Gradient tile;
    Gradient text;
    Gradient cursor;
    constexpr bool operator==(const Look&) const = default;
};

// The app icon's look: the same colours as the in-app tile.
inline constexpr Look kAppIconLook = { { 0x1E2547, 0x11152A }, { 0xDDE3FF, 0xDDE3FF }, { 0xFFB547, 0xFFB547 } };

// The mark's geometry on some grid.
struct Text {
    qreal thickness;
    qreal leftEnd;
    qreal upperY; // centre line of the upper bar
    qreal upperEnd;
    qreal lowerY; // centre line of the lower bar
    qreal lowerEnd;
    QRectF cursor; // x and y of its bottom-left corner, width, height
    bool rounded; // left ends of the bars are half discs

    // The two bars, without the cursor.
    QPainterPath lines() const;
};

// An image that holds no pixels: its icon draws on demand for the scale it is shown at. A template
// image is drawn in black and alpha only, for the system to tint (`QIcon::isMask`).
struct Image {
    QIcon icon;
    QSizeF size; // in points
    QString description; // spoken by assistive technologies; empty for none

    bool isTemplate() const { return icon.isMask(); }
};

// A badge symbol drawn right of the mark: its outline in a box of `size` at the origin.
struct Badge {
    QPainterPath path;
    QSizeF size;
};

// --- Menu-bar glyph -------------------------------------------------------------------------

struct GlyphWidth {
    qreal widestGlyph; // width of every glyph image, so the status item never changes width
    qreal markX; // offset of the 18 × 18 mark inside the glyph image
};

// The width rule, for the badge symbols `symbolSize` gives (nothing: the symbol is missing).
GlyphWidth glyphWidth(const std::function<std::optional<QSizeF>(State)>& symbolSize);

// For this process's badge symbols; computed once, safe against concurrent first use.
qreal widestGlyph();
qreal markX();

// The template image `widestGlyph` × 18 for a state, with its spoken description.
Image glyphImage(State state);
QString description(State state);

// Draws the glyph into the painter's current box of `widestGlyph` × 18, given unflipped.
// False, with nothing drawn, without an active painter.
bool drawGlyph(QPainter* painter, State state);

// The mark's outline for a state in the 18 × 18 box, for a device scale.
QPainterPath glyph(State state, qreal scale);
Text glyphText(State state, qreal scale);

// The state's symbol badge (drawn at 1.5x and above), or nothing.
std::optional<Badge> badgeImage(State state);

// Rows of text, top row first, "#" a filled pixel: 1 × 1 squares right of the mark, centred on
// y = 9 (drawn below 1.5x, where the symbols would blur).
QPainterPath pixelBadge(std::span<const std::string_view> rows);
std::span<const std::string_view> pixelBadgeRows(State state); // empty: none

// --- Tile and app icon ----------------------------------------------------------------------

// A closed square with continuous corners: r is not clamped (callers pass 0.225 × the width).
QPainterPath squircle(const QRectF& rect, qreal radius);

// Fills `path` with the gradient from the top of its bounding box to the bottom. The painter's
// coordinates must be unflipped.
void fill(QPainter& painter, const QPainterPath& path, Gradient colours);

// The in-app tile, edge to edge, into `rect`. False without an active painter.
bool drawTile(QPainter* painter, const QRectF& rect);
Image tileImage(qreal points);

// The app icon into `rect`, with margin, shadow and top highlight; a simplified mark at 16.5
// device pixels and below. False without an active painter.
bool drawIcon(QPainter* painter, const QRectF& rect, const Look& look);

} // namespace velmot::BrandMark
