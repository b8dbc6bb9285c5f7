/*
 * Paints a dark capsule holding a glyph, a thin rule and up to two rows of text inside a fixed
 * transparent panel. A change of the model or the environment runs laidOut(), which stores the
 * wrapped text, the colours and the capsule's place in layout_. paintEvent() then draws from that
 * record, reading the meter's levels and the clock afresh. Both sides hold the same spacings and
 * glyph widths as plain numbers, so a change to one must be made in the other, or the contents
 * drift from the capsule sized for them.
 */
#include "velmot/ui/view/OverlayPill.hpp"

#include "velmot/platform/TextEdits.hpp"
#include "velmot/platform/Unicode.hpp"

#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmot::ui {

namespace {

using Kind = OverlayState::Kind;
// laidOut() places the capsule in these coordinates, so they must match the size the constructor
// gives the widget.
constexpr double kPanelWidth = 600;
constexpr double kPanelHeight = 132;
// laidOut() counts this gap into a row's height and paintLine() steps by it, so both must use the
// same value.
constexpr double kLineSpacing = 3;

// Resolves for darkAqua whatever the environment's appearance, because the capsule is dark in a
// light system too.
QColor dark(const Studio::Dynamic& dynamic) { return Studio::qcolor(dynamic.resolve(Studio::Appearance::darkAqua)); }

QColor white(double opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QColor black(double opacity)
{
    QColor colour(Qt::black);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

// Text laid out past this many points from a line's start lies beyond the capsule's edge (its
// widest line and lock, and its padding), where the clip hides it.
constexpr double kReach = OverlayModel::kLineLimit + 64;

// The wrap rule of the model, giving the lines themselves; at most `limit` of them, the last
// taking what remains. Only what can show is read: a word is taken as far as it reaches past the
// capsule's edge, and the last line no further than that, so a whole reply with no space in it
// costs what a line costs.
std::vector<std::string> wrap(std::string_view text, double width, int limit, const overlay::Measure& measure)
{
    constexpr size_t kShort = 256; // a word this long is taken whole without measuring
    std::vector<std::string> lines;
    std::string line;
    // With a limit of 1 the first line is already the last, so no word is ever moved to a new
    // line.
    bool last = limit <= 1;
    size_t checkAt = 0; // the last line's size at which its width is looked at next
    for (size_t start = 0; start <= text.size();) {
        // Only plain spaces separate words, so a no-break space holds its neighbours together. A
        // leading, trailing or doubled space gives an empty word, which is skipped: two spaces
        // between words come out as one.
        size_t space = text.find(' ', start);
        size_t end = space == std::string_view::npos ? text.size() : space;
        std::string_view whole = text.substr(start, end - start);
        std::string_view word = whole.size() <= kShort ? whole : overlay::reach(whole, kReach, measure).head;
        if (!word.empty()) {
            if (line.empty()) {
                // The first word goes in without a width test, so one wider than `width` gets a
                // line to itself with no empty line before it.
                line = word;
            } else if (!last && measure(line + " " + std::string(word)) > width) {
                lines.push_back(std::move(line));
                line = word;
                // With a limit of 2, storing the first line makes 1 + 1 >= 2, so the next line
                // takes the rest.
                last = static_cast<int>(lines.size()) + 1 >= limit;
            } else {
                line += ' ';
                line += word;
            }
            if (last && word.size() < whole.size())
                break; // the word goes on past the edge
            if (last && line.size() >= checkAt) {
                if (measure(line) > kReach)
                    break;
                // Measuring after each word would read the growing line again every time. Doubling
                // the size between looks keeps the total in proportion to the text: a line of 300
                // bytes is next measured at 600.
                checkAt = std::max(kShort, 2 * line.size());
            }
        }
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    // Empty text still gives one empty line, so laidOut() can call front() and back() on the
    // result without a check.
    if (!line.empty() || lines.empty())
        lines.push_back(std::move(line));
    return lines;
}

// A last line wider than `width` cut at its tail to what fits with "…" after it.
std::string tailCut(const std::string& line, double width, const overlay::Measure& measure)
{
    if (measure(line) <= width)
        return line;
    auto bounds = unicode::characterBounds(std::string_view(line));
    auto shown = [&](size_t characters) {
        // Cutting at character bounds keeps a multi-byte character whole, and dropping trailing
        // blanks puts the "…" right against the last word.
        std::string kept = line.substr(0, bounds[characters]);
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t'))
            kept.pop_back();
        return kept + "…";
    };
    // The most characters whose cut still fits; the widths grow with the characters kept.
    size_t low = 0, high = bounds.size() - 1;
    while (low < high) {
        // Rounding up lets low advance every time: with low 3 and high 4 the middle is 4, whereas
        // 3 would repeat forever once it fits.
        size_t middle = (low + high + 1) / 2;
        if (measure(shown(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    // If no character fits, low is still 0 and the result is "…" alone.
    return shown(low);
}

// wrap() breaks at plain spaces only, so the no-break space ties the dot to the word before it: "A
// · B" can break after the dot but not before it.
std::string noBreakDots(const std::string& text) { return unicode::replacedAll(text, " · ", "\u00A0· "); }

} // namespace

OverlayPill::OverlayPill(OverlayModel& model, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , environment_(environment)
    , loop_(loop)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    resize(600, 132);
    // Laid out once per change of what it shows; a frame only paints.
    auto redraw = [this] {
        layout_ = laidOut();
        setAccessibleName(QString::fromStdString(layout_.accessibleLabel));
        update();
    };
    keepWhileAlive(*this, model_.onChange(redraw));
    // The levels have no part in the layout, so a meter change repaints without wrapping the text
    // again.
    keepWhileAlive(*this, model_.meter.onChange([this] { update(); }));
    keepWhileAlive(*this, environment_.onChange(redraw));
    // The spinner turns with the clock: one dot every tenth of a second.
    spin_ = loop_.repeating(platform::Seconds(0.1), platform::Seconds(0.01), [this] {
        if (layout_.glyph == PillLayout::Glyph::spinner)
            update();
    });
    // No change has been announced yet, so this call fills layout_ before the first paint.
    redraw();
}

QPainterPath OverlayPill::outline(const QRectF& capsule)
{
    QPainterPath shape;
    shape.addRoundedRect(capsule, kRadius, kRadius);
    return shape;
}

PillLayout OverlayPill::laidOut() const
{
    PillLayout out;
    const auto& state = model_.state.get();
    const auto& measure = model_.textMeasure();
    bool strong = environment_.display().increaseContrast || model_.increaseContrast.get();
    out.ruleWidth = strong ? 1 : 0.5;
    out.ruleOpacity = strong ? 0.4 : 0.14;
    out.borderWidth = strong ? 1 : 0.5;
    out.borderOpacity = strong ? 0.9 : 0.5;
    out.edgeOpacity = strong ? 0.55 : 0.3;
    out.opacity = model_.shown.get() ? 1 : 0;
    out.accessibleLabel = state.label(model_.connecting.get()).value_or("");

    // The meter's width, and paintEvent() moves on by the same 35: it fits six bars, as 5 × 6.5 +
    // 2.5 = 35.
    double glyphWidth = 35;
    switch (state.kind) {
    case Kind::recording:
    case Kind::handsFree:
    case Kind::hidden:
        out.glyph = PillLayout::Glyph::meter;
        break;
    case Kind::rephrasing:
    case Kind::transcribing:
    case Kind::waitingForModel:
        out.glyph = PillLayout::Glyph::spinner;
        glyphWidth = 20;
        break;
    case Kind::failed:
        out.symbol = "exclamationmark.circle";
        out.symbolPoints = 16;
        out.glyphColour = dark(Studio::errorInk);
        break;
    case Kind::tip:
        out.symbol = "info.circle";
        out.symbolPoints = 16;
        out.glyphColour = ink();
        break;
    case Kind::ready:
    case Kind::notice:
        out.symbol = "doc.on.clipboard";
        out.symbolPoints = 15;
        out.glyphColour = ink();
        break;
    }
    if (!out.symbol.empty()) {
        out.glyph = PillLayout::Glyph::symbol;
        glyphWidth = out.symbolPoints;
    }

    auto inFont = [&](const platform::Font& font) -> overlay::Measure {
        return [&measure, font](std::string_view text) { return measure.width(text, font); };
    };
    // The preview as far as its two lines show it: it can be a whole reply. Its first line stands
    // in for it in the state's lines, which would copy it whole.
    const std::string& preview = model_.preview.get();
    std::vector<std::string> previewLines;
    if (!preview.empty())
        previewLines = wrap(preview, model_.previewTextWidth.get(), 2, inFont(OverlayModel::previewFont));
    // This view points into previewLines, so state.lines() must read it before those lines are
    // moved into the row below.
    std::string_view standIn = preview.empty() ? std::string_view() : std::string_view(previewLines.front());
    auto [main, helper] = state.lines(standIn, model_.hint.get(), model_.downloaded.get(), model_.connecting.get());
    if (main) {
        PillLayout::Line line;
        bool isPreview = !preview.empty() && (state.showsPreview() || *main == preview);
        line.lock = state.kind == Kind::handsFree && !isPreview;
        line.lockPoints = 11;
        line.font = OverlayModel::previewFont;
        line.width = isPreview ? model_.previewTextWidth.get() : model_.wrapWidth(*main);
        line.text = isPreview ? std::move(previewLines) : wrap(noBreakDots(*main), line.width, 2, inFont(line.font));
        line.text.back() = tailCut(line.text.back(), line.width, inFont(line.font));
        double lines = static_cast<double>(line.text.size());
        // Two lines of 17 points give 2 × 17 + 3 = 37; a single one is raised to 20.
        line.height = std::max(20.0, lines * measure.lineHeight(line.font) + (lines - 1) * kLineSpacing);
        bool dim = isPreview && (state.kind == Kind::transcribing || state.kind == Kind::waitingForModel);
        line.colour = dark(dim ? Studio::textSecondary : Studio::textPrimary);
        out.main = line;
    }
    std::optional<std::string> second;
    PillLayout::Line line;
    if (model_.warning.get() && state.listening()) {
        second = *model_.warning.get();
        line.font = warningFont;
        line.colour = dark(Studio::errorInk);
    } else if (helper) {
        second = *helper;
        line.font = helperFont;
        line.colour = dark(Studio::textSecondary);
    }
    if (second) {
        line.lock = state.kind == Kind::handsFree && !preview.empty();
        line.lockPoints = 9;
        line.text = { *second };
        // Rounding up and adding 2 keeps paintLine() from eliding text that fits: 140.3 becomes
        // 143. Text past kLineLimit is elided in its middle.
        line.width = std::min(std::ceil(measure.width(*second, line.font)) + 2, OverlayModel::kLineLimit);
        line.height = measure.lineHeight(line.font);
        out.second = line;
    }

    auto rowWidth = [](const std::optional<PillLayout::Line>& row, double spacing) {
        if (!row)
            return 0.0;
        return row->width + (row->lock ? row->lockPoints + spacing : 0);
    };
    // 5 and 4 are the gaps after the lock, the same ones paintLine() adds for each row.
    double column = std::max(rowWidth(out.main, 5), rowWidth(out.second, 4));
    double columnHeight = (out.main ? out.main->height : 0) + (out.second ? out.second->height : 0)
        + (out.main && out.second ? 2 : 0);
    // From the left: padding, glyph, gap, rule, gap, text, padding. A 20-point spinner, a 0.5 rule
    // and a 200-point column make 274.5, which centres at x = 162.75.
    double width = 16 + glyphWidth + 12 + out.ruleWidth + 12 + column + 14;
    double height = std::max(44.0, std::max(22.0, columnHeight) + 22);

    double x = (kPanelWidth - width) / 2;
    // The lower bound is applied last, so the left margin wins when the capsule is too wide to
    // keep both.
    if (auto lead = model_.lead.get())
        x = std::max(std::min(kPanelWidth - kShadowRoom - width, *lead), kShadowRoom);
    // The anchored edge stays put as the height changes: a taller capsule grows down from the top
    // margin or up from the bottom one.
    double y = model_.hangsFromTop.get() ? kShadowRoom : kPanelHeight - kShadowRoom - height;
    if (!environment_.display().reduceMotion)
        y += model_.rise.get();
    out.capsule = { x, y, width, height };
    return out;
}

void OverlayPill::paintMeter(QPainter& painter, const QRectF& box) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink());
    const auto& levels = model_.meter.levels();
    for (size_t i = 0; i < levels.size(); ++i) {
        // A level of 0 still shows as a 2.5-point dot, and a level of 1 fills the 22-point box.
        double height = std::max(22.0 * levels[i], 2.5);
        QRectF bar(box.left() + static_cast<double>(i) * 6.5, box.center().y() - height / 2, 2.5, height);
        painter.drawRoundedRect(bar, 1.25, 1.25);
    }
}

void OverlayPill::paintSpinner(QPainter& painter, const QRectF& box) const
{
    auto tenths = static_cast<long long>(std::floor(loop_.clock().uptime().count() * 10));
    int step = static_cast<int>(((tenths % 8) + 8) % 8);
    double r = std::min(box.width(), box.height()) / 2 - 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        double angle = i * 2 * std::numbers::pi / 8 - std::numbers::pi / 2;
        // Counts how many steps dot i trails the brightest one; adding 8 keeps the remainder from
        // going negative. At step 3, dot 3 is drawn at 0.95, dot 2 at 0.85 and dot 4, seven
        // behind, at 0.25.
        int behind = ((step - i) % 8 + 8) % 8;
        painter.setBrush(white(0.95 - 0.1 * behind));
        QPointF centre(box.center().x() + r * std::cos(angle), box.center().y() + r * std::sin(angle));
        painter.drawEllipse(centre, 1.6, 1.6);
    }
}

void OverlayPill::paintLine(QPainter& painter, const PillLayout::Line& line, QPointF at, bool elide) const
{
    double x = at.x();
    double lineHeight = model_.textMeasure().lineHeight(line.font);
    if (line.lock) {
        // The lock is centred on the first line of text, not on the whole row: in a 37-point row
        // with 17-point lines, an 11-point lock sits 3 points down.
        QRectF box(x, at.y() + (std::min(line.height, lineHeight) - line.lockPoints) / 2, line.lockPoints, line.lockPoints);
        drawSymbol(painter, "lock.fill", box, line.colour, platform::FontWeight::semibold);
        x += line.lockPoints + (elide ? 4 : 5);
    }
    QFont font = platform::qfont(line.font);
    painter.setFont(font);
    painter.setPen(line.colour);
    QFontMetricsF metrics(font);
    double y = at.y();
    for (const auto& text : line.text) {
        QString shown = QString::fromStdString(text);
        if (elide)
            shown = metrics.elidedText(shown, Qt::ElideMiddle, line.width);
        painter.drawText(QRectF(x, y, line.width + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += lineHeight + kLineSpacing;
    }
}

void OverlayPill::paintEvent(QPaintEvent*)
{
    const auto& l = layout_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(l.opacity);
    const QRectF& c = l.capsule;

    // The shadow: black at 0.28, blurred over 16 points, 6 points down.
    painter.setPen(Qt::NoPen);
    // Eight faint shapes, from 8 points out down to 1, overlap so that the black deepens towards
    // the capsule. The radius grows with each, which keeps the corners concentric.
    for (int ring = 8; ring >= 1; --ring) {
        double grow = ring * 2.0;
        painter.setBrush(black(0.28 / 8));
        painter.drawRoundedRect(c.translated(0, 6).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), kRadius + grow / 2,
            kRadius + grow / 2);
    }
    QPainterPath shape = outline(c);
    painter.fillPath(shape, dark(Studio::surface));
    QLinearGradient sheen(c.topLeft(), QPointF(c.left(), c.center().y()));
    sheen.setColorAt(0, white(0.06));
    sheen.setColorAt(1, white(0));
    painter.fillPath(shape, sheen);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so moving in by half its width keeps the border within the
    // outline.
    double half = l.borderWidth / 2;
    painter.setPen(QPen(black(l.borderOpacity), l.borderWidth));
    painter.drawRoundedRect(c.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
    // The light line starts where the dark border ends: with a 0.5 border it is centred 1 point in
    // and covers 0.5 to 1.5.
    double inset = l.borderWidth + 0.5;
    painter.setPen(QPen(white(l.edgeOpacity), 1));
    painter.drawRoundedRect(c.adjusted(inset, inset, -inset, -inset), kRadius - inset, kRadius - inset);

    painter.save();
    painter.setClipPath(shape);
    double x = c.left() + 16;
    double mid = c.center().y();
    switch (l.glyph) {
    case PillLayout::Glyph::meter:
        paintMeter(painter, { x, mid - 11, 35, 22 });
        x += 35;
        break;
    case PillLayout::Glyph::spinner:
        paintSpinner(painter, { x, mid - 10, 20, 20 });
        x += 20;
        break;
    case PillLayout::Glyph::symbol:
        drawSymbol(painter, l.symbol, { x, mid - l.symbolPoints / 2, l.symbolPoints, l.symbolPoints }, l.glyphColour,
            platform::FontWeight::medium);
        x += l.symbolPoints;
        break;
    }
    x += 12;
    painter.fillRect(QRectF(x, mid - 11, l.ruleWidth, 22), white(l.ruleOpacity));
    x += l.ruleWidth + 12;
    // This must equal columnHeight in laidOut(), the 2-point gap included, for the rows to sit
    // centred in the capsule.
    double column = (l.main ? l.main->height : 0) + (l.second ? l.second->height : 0) + (l.main && l.second ? 2 : 0);
    double y = mid - column / 2;
    if (l.main) {
        paintLine(painter, *l.main, { x, y }, false);
        y += l.main->height + 2;
    }
    if (l.second)
        paintLine(painter, *l.second, { x, y }, true);
    painter.restore();
}

} // namespace velmot::ui
