/*
 * Checks the choices offered for hotkeys, theme colours and latch keys: lookup by name, the
 * fallback for a name that is missing or unsuitable, and properties that the rows of a table must
 * keep. Small helpers turn a lookup into a comparable value and give nullopt when a hotkey is
 * unknown, so a missing row fails its check. The three groups share no state and run one after the
 * other from SelfTest::hotkeys.
 */
#include "velmot/core/Studio.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace velmot {

namespace {

void keys(Checks& checks)
{
    checks.heading("Hotkey");
    checks.expect(Hotkey::named("fn"), Hotkey { "fn", 63, 0x800000 }, "fn resolves to the default");

    // Stays empty when the lookup fails, so the row below fails instead of reading through an
    // empty optional.
    std::optional<std::string> name;
    if (auto key = Hotkey::named("RIGHT-Option"))
        name = key->name;
    checks.expect(name, "right-option", "names are case-insensitive");
    checks.expect(!Hotkey::named("banana").has_value(), true, "an unknown name is rejected, not defaulted");

    // Sets drop duplicates: ten rows with one shared key code would give a size of nine. A key
    // added to the table needs kKeys raised with it.
    std::set<int64_t> codes;
    std::set<std::string_view> names;
    for (const auto& row : Hotkey::table()) {
        codes.insert(row.keyCode);
        names.insert(row.name);
    }
    constexpr size_t kKeys = 10; // the push-to-talk keys offered
    checks.expect(codes.size(), kKeys, "every hotkey has a distinct keycode");
    checks.expect(names.size(), kKeys, "every hotkey has a distinct name");
}

// The contrast of two opaque sRGB colours (0xRRGGBB) as the accessibility guidelines measure it:
// from 1 (the same colour) to 21 (black on white).
double contrastRatio(uint32_t a, uint32_t b)
{
    auto luminance = [](uint32_t rgb) {
        // Undoes the sRGB curve for one channel. 10 of 255 is 0.039 and takes the straight part;
        // 11 is 0.043 and takes the power.
        auto linear = [](uint32_t channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        // The weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero: white and black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text contrast for reading: 4.5:1 against both the page and a card of the appearance.
bool readsOnSurfaces(const Studio::Theme& theme, Studio::Appearance appearance)
{
    constexpr double kReadable = 4.5;
    // Ink, page and card must be resolved for the same appearance; mixing a light ink with a dark
    // surface would measure a pair that is not shown together.
    const uint32_t ink = theme.ink().resolve(appearance);
    return contrastRatio(ink, Studio::surface.resolve(appearance)) >= kReadable
        && contrastRatio(ink, Studio::raised.resolve(appearance)) >= kReadable;
}

void themes(Checks& checks)
{
    using Studio::Theme;
    checks.heading("Studio.Theme");
    checks.expect(Theme::named(std::nullopt).id, "ocean", "no theme stored is velmot's own");
    checks.expect(Theme::named("banana").id, "ocean", "and so is a name that no longer exists");
    checks.expect(Theme::named("amber").id, "amber", "a stored one is honoured");
    checks.expect(Theme::all().front().id, "ocean", "and the app's own colour is offered first");

    const auto& all = Theme::all();
    // One ink that falls short on either surface fails the whole row, and the row does not say
    // which theme it was.
    checks.expect(std::all_of(all.begin(), all.end(), [](const Theme& t) { return readsOnSurfaces(t, Studio::Appearance::aqua); }),
        true, "every light-mode ink is dark enough to read on a pale surface");
    checks.expect(
        std::all_of(all.begin(), all.end(), [](const Theme& t) { return readsOnSurfaces(t, Studio::Appearance::darkAqua); }),
        true, "and every dark-mode ink is light enough to read on graphite");
}

// Whether the latch options of the key `keyName` hold the latch `latchName`; nothing when either
// is unknown, so a missing row never passes for a refused latch.
std::optional<bool> latchesWith(std::string_view keyName, std::string_view latchName)
{
    auto key = Hotkey::named(keyName);
    auto latch = LatchKey::named(latchName);
    if (!key || !latch)
        return std::nullopt;
    auto options = key->latchOptions();
    // Finds the latch by equality, so false means that both names are known and the key does not
    // offer this latch.
    return std::find(options.begin(), options.end(), *latch) != options.end();
}

// Gives nullopt only for an unknown hotkey. An unknown latch name is passed on to
// LatchKey::resolve, because its fallback is what the rows check.
std::optional<std::string> resolvedLatch(std::string_view stored, std::string_view keyName)
{
    auto key = Hotkey::named(keyName);
    if (!key)
        return std::nullopt;
    return LatchKey::resolve(stored, *key).name;
}

void latchKeys(Checks& checks)
{
    checks.heading("LatchKey");
    checks.expect(Hotkey::fn().latchOptions().size(), size_t { 4 },
        "fn shares a flag with nothing, so every latch is available");
    checks.expect(latchesWith("right-shift", "shift"), false,
        "a shift hotkey cannot latch with shift — it would lock the instant it was pressed");
    checks.expect(latchesWith("right-option", "option"), false, "and neither can option with option");
    checks.expect(resolvedLatch("control", "fn"), "control", "a stored choice is honoured");
    // This row and the next fix the order of the fallback: shift comes first, as fn shows, and
    // control follows when the hotkey is itself a shift key.
    checks.expect(resolvedLatch("shift", "right-shift"), "control",
        "one the hotkey would trip over falls back to the first that works");
    checks.expect(resolvedLatch("banana", "fn"), "shift",
        "and an unknown name falls back rather than turning sticky hold off");
}

} // namespace

void SelfTest::hotkeys(Checks& checks)
{
    keys(checks);
    themes(checks);
    latchKeys(checks);
}

} // namespace velmot
