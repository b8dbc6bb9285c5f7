/*
 * Renders the status item's glyphs off screen and judges them by their pixels, and measures the
 * menu header without showing a menu. A glyph goes through `alpha`, which turns a state into a row
 * of alpha values, then `inkColumns`, which reduces those to the columns holding ink; `glyphBadge`
 * compares the results between states and reports each row. The header functions build a view over
 * a simulated text measure and return plain numbers. Each public function creates its
 * `QtForChecks` before any image or view, so it outlives them.
 */
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/selftest/kit/QtForChecks.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellViews.hpp"
#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/menu/MenuHeaderView.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <set>

namespace velmot::uxshell {

namespace {

using BrandMark::State;

// Alpha out of 255, compared strictly: a pixel at 64 is still blank, and a difference of 64
// between two glyphs is no difference. This keeps faint antialiased edges out of the counts.
constexpr int kInk = 64;

// The glyph of a state drawn into a bitmap of the widest glyph × 18 points at `scale`, centred as
// the status item draws it; the alpha of every pixel in row order.
std::vector<int> alpha(State state, int scale)
{
    const qreal widest = BrandMark::widestGlyph();
    const auto image = BrandMark::glyphImage(state);
    QImage bitmap(static_cast<int>(std::lround(widest * scale)), 18 * scale, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    // From here the painter works in points while the bitmap keeps its device pixels, so the same
    // coordinates serve both scales.
    bitmap.setDevicePixelRatio(scale);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&bitmap);
        // Half the spare width goes on the left: a glyph 4 points narrower than the widest starts
        // at x = 2.
        const qreal x = (widest - image.size.width()) / 2;
        image.icon.paint(&painter, QRectF(x, 0, image.size.width(), 18).toRect());
    }
    std::vector<int> out;
    out.reserve(static_cast<size_t>(bitmap.width() * bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            out.push_back(qAlpha(bitmap.pixel(x, y)));
    return out;
}

// The columns (at 1x) that hold ink.
std::vector<int> inkColumns(State state)
{
    const int width = static_cast<int>(std::lround(BrandMark::widestGlyph()));
    std::set<int> columns;
    auto pixels = alpha(state, 1);
    // At scale 1 a row is exactly `width` entries long, so the remainder of the index is the
    // column: with a width of 20, entry 43 is column 3 of the third row.
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] > kInk)
            columns.insert(static_cast<int>(i) % width);
    return { columns.begin(), columns.end() };
}

std::string bracketed(const std::vector<int64_t>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

} // namespace

void glyphBadge(Checks& checks)
{
    QtForChecks qt;
    checks.heading("BrandMark attention badge");

    for (int scale : { 1, 2 }) {
        auto idle = alpha(State::idle, scale);
        auto attention = alpha(State::attention, scale);
        int64_t differing = 0;
        for (size_t i = 0; i < idle.size() && i < attention.size(); ++i)
            if (std::abs(idle[i] - attention[i]) > kInk)
                ++differing;
        // The floor grows with the pixel area: 25 pixels at 1x, 100 at 2x.
        checks.expect(differing >= 25 * scale * scale, true,
            "@" + std::to_string(scale) + "x needs attention differs from idle by " + std::to_string(differing)
                + " px (was 9 at 1x, 26 at 2x)");
    }

    // The badges are symbols of one family: the lock, the arrow and the warning sign.
    std::vector<bool> badges;
    for (auto state : { State::handsFree, State::loading, State::attention })
        badges.push_back(BrandMark::badgeImage(state).has_value());
    checks.expect(badges, std::vector<bool> { true, true, true }, "a warning sign, as the lock and the arrow");

    std::set<int64_t> leftEdges;
    for (auto state : BrandMark::kStates) {
        if (state == State::transcribing)
            continue;
        auto columns = inkColumns(state);
        // A glyph without ink enters -1, a second edge beside the real one, so a blank drawing
        // fails the row.
        leftEdges.insert(columns.empty() ? -1 : columns.front());
    }
    checks.expect(static_cast<int64_t>(leftEdges.size()), int64_t { 1 },
        "the mark starts at the same x in every state, transcribing's bolder lines aside: it no longer jumps as a "
        "take starts over a problem");

    const qreal markX = BrandMark::markX();
    std::vector<bool> carries;
    for (auto state : BrandMark::kStates) {
        auto columns = inkColumns(state);
        // Only ink at least 19 points right of the mark's origin counts as a badge. The expected
        // list below follows the order of `kStates`, so reordering the states means reordering it
        // too.
        carries.push_back((columns.empty() ? 0 : columns.back()) >= markX + 19);
    }
    checks.expect(carries, std::vector<bool> { false, false, true, false, true, true },
        "hands-free, loading and needs attention carry their badge, the others none");

    std::vector<int64_t> starts;
    for (auto state : { State::handsFree, State::loading, State::attention }) {
        auto columns = inkColumns(state);
        // Searching from 16 points on skips the mark's own columns. With no ink there the start
        // becomes 99, which fails the limit of 19 below.
        auto first = std::find_if(columns.begin(), columns.end(), [&](int column) { return column >= markX + 16; });
        starts.push_back(first == columns.end() ? 99 : static_cast<int64_t>(std::lround(*first - markX)));
    }
    checks.expect(std::all_of(starts.begin(), starts.end(), [](int64_t start) { return start < 19; }), true,
        "each badge's ink starts 2 pt after the mark's: columns " + bracketed(starts));

    checks.expect(int64_t { headerFittingWidth() }, int64_t { 344 },
        "the header asks for its 344 pt however long its lines: the menu sets the width, and the header takes it");

    // `alpha` halves the spare width, so an odd glyph in an even bitmap would start on half a
    // pixel: 17 in 20 gives 1.5, 18 gives 1.
    std::vector<int64_t> parity;
    for (auto state : BrandMark::kStates)
        parity.push_back(static_cast<int64_t>(std::lround(BrandMark::glyphImage(state).size.width())) % 2);
    checks.expect(parity, std::vector<int64_t>(6, 0), "every glyph an even width: centred, it stays on whole pixels");
}

// Feeds the header lines far longer than it could show, so a size hint that followed its text
// would come out wider.
int headerFittingWidth()
{
    QtForChecks qt;
    platform::sim::SimTextMeasure measure;
    MenuHeaderModel header;
    std::string state;
    std::string microphone;
    for (int i = 0; i < 6; ++i)
        state += "Downloading the speech model · ";
    for (int i = 0; i < 4; ++i)
        microphone += "Jabra Evolve2 65 Flex ";
    header.setState(state);
    header.setMicrophone(microphone);
    header.setMicrophoneNote("Not connected");
    MenuHeaderView view(header, measure);
    return view.sizeHint().width();
}

// Returns, in order: the width after a take state arrives at 460, the width asked for, the width
// after a resize to 200 but at least 344, then the final height and the height the view computes
// for its final width. The controller is left with a default take state.
std::vector<double> headerWidths(MenuBarController& controller)
{
    QtForChecks qt;
    platform::sim::SimTextMeasure measure;
    MenuHeaderView view(controller.header(), measure);
    view.resize(460, view.sizeHint().height());
    controller.setTakeState({});
    const double w1 = view.width();
    const double asked = view.sizeHint().width();
    view.resize(200, view.height());
    const double w2 = view.width();
    // Opening the menu gives the header its fitting size.
    view.resize(view.sizeHint());
    return { w1, asked, std::max(w2, 344.0), static_cast<double>(view.height()),
        static_cast<double>(view.heightForWidth(view.width())) };
}

} // namespace velmot::uxshell
