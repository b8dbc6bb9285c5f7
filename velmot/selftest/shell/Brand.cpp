/*
 * Checks the drawn brand mark and the icon entries written into an app bundle's property list. The
 * first half asks BrandMark for each state's image and outline and collects the states that break
 * a rule, so a failed check names them. The second half works in a scratch folder: it runs AppIcon
 * on two property lists, then builds a small checkout and looks for the icon source in it. The
 * tool runner passed in is what AppIcon uses to run outside programs.
 */
#include "velmot/platform/Error.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/menu/AppIcon.hpp"
#include "velmot/ui/menu/BrandMark.hpp"

#include <fmt/format.h>
#include <set>

namespace velmot {

namespace {

using BrandMark::State;
using platform::valueOf;

// A state as its spoken description names it: "hands-free" for "Velmot, hands-free".
std::string word(State state)
{
    if (state == State::idle)
        return "idle";
    // The prefix is cut only when it is there; a description without it comes back whole, so a
    // failure message still shows something useful.
    const std::string spoken = BrandMark::description(state).toStdString();
    constexpr std::string_view kName = "Velmot, ";
    return spoken.starts_with(kName) ? spoken.substr(kName.size()) : spoken;
}

// The 18 pt square inset by half a point, and the gap between the caret's top and the upper
// text bar, both unflipped (y from the bottom edge).
const QRectF kGlyphBox(0.5, 0.5, 17, 17);
// The gap runs from y = 11 to y = 13. The band is 0.01 short at both ends, from 11.01 to 12.99, so
// a shape that merely touches an edge of the gap does not count as crossing it.
const QRectF kCaretBand(10, 11.01, 5, 1.98);

bool inside(const QRectF& outer, const QRectF& inner)
{
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
        && inner.bottom() <= outer.bottom();
}

void images(Checks& checks)
{
    checks.heading("BrandMark.glyphImage");
    int64_t templates = 0;
    std::set<std::string> descriptions;
    // A set keeps one entry per distinct width, so the check below passes only when all states
    // share a single width and it equals the widest glyph's.
    std::set<double> widths;
    for (auto state : BrandMark::kStates) {
        auto image = BrandMark::glyphImage(state);
        if (image.isTemplate() && image.size.height() == 18)
            ++templates;
        if (!image.description.isEmpty())
            descriptions.insert(image.description.toStdString());
        widths.insert(image.size.width());
    }
    checks.expect(templates, 6, "every state is an 18 pt template image");
    checks.expect(static_cast<int64_t>(descriptions.size()), 6, "and each says its own state to VoiceOver");
    checks.expect(widths, { BrandMark::widestGlyph() },
        "every state as wide as the widest, so the mark never moves (its badge: SelfTest+UXShell)");

    for (int scale : { 1, 2 }) {
        std::vector<std::string> outside, overCaret;
        for (auto state : BrandMark::kStates) {
            auto path = BrandMark::glyph(state, scale);
            if (!inside(kGlyphBox, path.boundingRect()))
                outside.push_back(word(state));
            // Qt fills paths by the odd-even rule unless told otherwise, and two overlapping parts
            // would then cancel out into a hole. With the winding rule, parts drawn in the same
            // direction stay solid where they overlap, so ink in the band is not missed.
            path.setFillRule(Qt::WindingFill);
            if (path.intersects(kCaretBand))
                overCaret.push_back(word(state));
        }
        checks.expect(outside, {}, fmt::format("@{}x every glyph stays in its 18 pt box", scale));
        checks.expect(overCaret, {}, fmt::format("@{}x the caret stays 2 pt under the upper line", scale));
    }
}

std::optional<std::string> text(const platform::PropertyDict& info, const std::string& key)
{
    return valueOf<std::string>(info, key);
}

void icon(Checks& checks, platform::ToolRunner& tools)
{
    checks.heading("AppIcon.add");
    const ScratchFolder scratch("velmot-icon-selftest-");
    const auto& folder = scratch.path();
    const auto run = AppIcon::through(tools);

    platform::PropertyDict info { { "LSMinimumSystemVersion", std::string("26.0") } };
    // The program path is only a name under the scratch folder; nothing has been created there.
    // The icon file is expected in the folder passed as the second argument.
    AppIcon::add(info, folder, folder / "mac/Applications/velmot.app/Contents/MacOS/velmot", run);
    checks.expect(text(info, "CFBundleIconFile"), std::optional<std::string>("velmot.icns"),
        "the Info.plist names the icon drawn from BrandMark");
    std::error_code ignored;
    checks.expect(std::filesystem::exists(folder / "velmot.icns", ignored), true, "and it is there");
    checks.expect(text(info, "CFBundleIconName"), std::optional<std::string>(), "a copy outside a checkout never runs actool");

    // This list starts with both asset catalogue keys already set, as if copied from a finished
    // bundle, so their absence afterwards shows that add removed them.
    platform::PropertyDict copied { { "LSMinimumSystemVersion", std::string("26.0") },
        { "CFBundleIconName", std::string("Velmot") }, { "NSAccentColorName", std::string("AccentColor") } };
    AppIcon::add(copied, folder, folder / "Velmot.app/Contents/MacOS/velmot", run);
    checks.expect(std::vector<bool> { !copied.contains("CFBundleIconName"), !copied.contains("NSAccentColorName") },
        { true, true }, "bundled from an installed copy, its Assets.car keys are not carried over to a bundle without one");

    const auto checkout = folder / "checkout";
    std::error_code made;
    std::filesystem::create_directories(checkout / "Branding/Velmot.icon", made);
    // Stops here when the folder can't be made, so a failed setup is not mistaken for a failed
    // lookup.
    if (made)
        throw PosixError("can't make " + (checkout / "Branding/Velmot.icon").string(), made.value());
    // Only Branding/Velmot.icon exists in this checkout. The build folder and the program do not,
    // so the source has to be found from the path alone.
    auto source = AppIcon::layeredSource(checkout / ".build/arm64-apple-macosx/release/velmot");
    checks.expect(source ? std::optional(source->filename().string()) : std::nullopt, std::optional<std::string>("Velmot.icon"),
        "a build in a checkout finds Branding/Velmot.icon");
}

} // namespace

void SelfTest::brand(Checks& checks, platform::ToolRunner& tools)
{
    images(checks);
    icon(checks, tools);
}

} // namespace velmot
