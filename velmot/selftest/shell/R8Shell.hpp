#pragma once

#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/ui/menu/BrandMark.hpp"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The shell's visible details held against fixed expectations by rendering the real views and
// images off screen and measuring their pixels: the pill's percentage, the label on the accent,
// the Rephrase section's narrowest width, the menu-bar mark's centring and whole-pixel badges,
// the in-app tile, and the accent colour of the brand assets. Writes nothing and changes no
// setting. Main thread only.
namespace velmot::r8shell {

// What the section measures. The section uses the program's own; a test hands in a broken one
// to see its row fail.
struct Sources {
    std::function<std::string(double)> percent;
    std::function<BrandMark::Image(BrandMark::State)> glyph;
    std::function<BrandMark::Image(qreal points)> tile;
    // The luminance of the label on the accent colour in an active or an inactive window.
    std::function<double(bool active)> labelInk;
    // The narrowest width the Rephrase section takes with the long model name served.
    std::function<double()> rephraseWidth;
    // The program's path, which tells whether a checkout lies beside it.
    std::filesystem::path binary;

    // The program's own, for this process's executable.
    Sources();
};

// The section: its heading, then rows 1 to 9 (or the accent row's skip line).
void section(Checks& checks, const Sources& sources = {});

// Rendered "Continue", bold at 20 points on the accent label, in a light window that is active or
// not; its ink's mean luminance.
double labelInk(bool active);
// The mean luminance (0 to 1) of the pixels whose alpha is above 0.6; −1 when none or no image.
double inkLuminance(const std::optional<QImage>& image);
// The alpha byte of every pixel of `image` drawn into a bitmap `width` points wide at `scale`,
// row by row from the top; empty when the bitmap cannot be made.
std::vector<uint8_t> alpha(const BrandMark::Image& image, int width, int scale);

struct GlyphColumns {
    std::vector<std::pair<int, int>> idle; // left and right margins at 1x and 2x; right is −1 when blank
    int soft = 0; // part-covered pixels on the badge side at 1x
};
GlyphColumns glyphColumns(const Sources& sources = {});

// The Rephrase section's narrowest width, computed from its model's rows with the deterministic
// text measure: the card and grid padding, the widest row title and the widest control, a model
// picker wider than 320 points being held to 320.
double rephraseWidth();

// The accent colours (0xRRGGBB, in the asset's order) of an asset catalogue colour set's
// Contents.json; nothing when the text is not such a file. A channel that is missing, empty, not
// hexadecimal after its "0x" or above 0xFF counts as 0.
std::optional<std::vector<uint32_t>> accentColours(std::string_view contentsJson);

} // namespace velmot::r8shell
