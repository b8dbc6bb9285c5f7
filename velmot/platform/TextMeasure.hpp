#pragma once

#include <string_view>

namespace velmot::platform {

enum class FontWeight { regular, medium, semibold, bold };

// A font as the views name it: the system font at a size in points (one point is one
// device-independent pixel), a weight, and optionally digits of one width or every character of
// one width.
struct Font {
    double size = 13;
    FontWeight weight = FontWeight::regular;
    bool monospacedDigits = false;
    bool monospaced = false;

    bool operator==(const Font&) const = default;
};

// Typographic measures of text set on a single line, for the rules that wrap, trim or size text
// by its width. Any thread.
class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // The advance width of `text` (UTF-8) on one line in `font`, in points.
    virtual double width(std::string_view text, const Font& font) const = 0;
    // The height of one line in `font`, in points.
    virtual double lineHeight(const Font& font) const = 0;
};

} // namespace velmot::platform
