#pragma once

// Contrast as WCAG measures it, and how a control's keyboard focus shows in pictures of its window.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace velmot::test {

// The relative luminance of an sRGB colour.
inline double luminance(const QColor& color)
{
    auto linear = [](double channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// The contrast ratio of two colours, 1 to 21.
inline double contrast(const QColor& a, const QColor& b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the focus changed over a control's place: `without` and `with` are pictures of its window
// (same size) with the focus elsewhere and on the control.
struct FocusMark {
    int changed = 0; // pixels that differ
    double contrast = 1; // the strongest contrast of a changed pixel against what it was
    int inside = 0; // changed pixels further in than `band` from the place's edge
};

inline FocusMark focusMark(const QImage& without, const QImage& with, QRect place, int band)
{
    FocusMark mark;
    place = place.intersected(with.rect());
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x) {
            QColor before = without.pixelColor(x, y), after = with.pixelColor(x, y);
            if (before.rgb() == after.rgb())
                continue;
            ++mark.changed;
            mark.contrast = std::max(mark.contrast, test::contrast(before, after));
            int depth = std::min({ x - place.left(), place.right() - x, y - place.top(), place.bottom() - y });
            if (depth >= band)
                ++mark.inside;
        }
    return mark;
}

} // namespace velmot::test
