/*
 * Compares the widths QtTextMeasure reports with the room a QLabel asks for, given the same text
 * and font. Each case sends one Font down both paths, through qfont to the label and straight to
 * the measure. Checks on the measure alone follow, for digits and for growth with font size.
 */
#include "ui/QtTestApp.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>

#include <cmath>

namespace velmot::platform {
namespace {

TEST(QtTextMeasureTest, aLabelIsLaidOutAsWideAsTheMeasureSays)
{
    test::qtApp();
    QtTextMeasure measure;
    struct Case {
        std::string text;
        Font font;
    };
    const Case cases[] = {
        { "Listening", { 14, FontWeight::medium, true } },
        { "Release Fn to finish", { 12, FontWeight::regular, true } },
        { "Velmot", { 15, FontWeight::semibold } },
        { "~/.config/velmot/config.json", { 12, FontWeight::regular, false, true } },
        { "Hands-free · tap Right Option to finish or say “over and out”", { 12 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QLabel label(QString::fromStdString(c.text));
        label.setFont(qfont(c.font));
        label.setContentsMargins(0, 0, 0, 0);
        // QFontInfo names the font Qt found, not the one asked for; with a substitute, both widths
        // could still agree.
        EXPECT_TRUE(QFontInfo(label.font()).family().startsWith("DejaVu Sans")) << QFontInfo(label.font()).family().toStdString();
        double width = measure.width(c.text, c.font);
        EXPECT_GT(width, 0);
        // The hint is in whole pixels, so a width of 61.2 needs 62.
        EXPECT_EQ(label.sizeHint().width(), static_cast<int>(std::ceil(width)));
        EXPECT_GE(label.sizeHint().height(), static_cast<int>(std::floor(measure.lineHeight(c.font))));
    }
    // Digits share one width, as monospaced digits ask.
    Font digits { 14, FontWeight::medium, true };
    EXPECT_DOUBLE_EQ(measure.width("1111", digits), measure.width("8888", digits));
    EXPECT_LT(measure.width("Velmot", { 12 }), measure.width("Velmot", { 14 }));
}

} // namespace
} // namespace velmot::platform
