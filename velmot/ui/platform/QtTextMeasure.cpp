/*
 * Turns the views' font description into a QFont and measures text with that font's metrics. Width
 * and line height both go through `qfont`, so they agree with anything drawn using it.
 */
#include "velmot/ui/platform/QtTextMeasure.hpp"

#include <QFontMetricsF>
#include <QString>

#include <cmath>

namespace velmot::platform {

namespace {
QFont::Weight qweight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::regular:
        return QFont::Normal;
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    }
    return QFont::Normal;
}
} // namespace

QFont qfont(const Font& font)
{
    QFont q(font.monospaced ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    q.setStyleHint(font.monospaced ? QFont::Monospace : QFont::SansSerif);
    // Qt accepts only pixel sizes above zero, so the rounded size is held to at least 1: 12.5
    // gives 13, 0.3 gives 1.
    q.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    q.setWeight(qweight(font.weight));
    return q;
}

double QtTextMeasure::width(std::string_view text, const Font& font) const
{
    // The length is passed along because a string_view need not end in a null.
    return QFontMetricsF(qfont(font)).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

double QtTextMeasure::lineHeight(const Font& font) const { return QFontMetricsF(qfont(font)).lineSpacing(); }

} // namespace velmot::platform
