#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

TEST(TextMeasureTest, everyCharacterAdvancesHalfTheFontSize)
{
    sim::SimEnvironment env;
    const TextMeasure& measure = env.platform().textMeasure;
    struct Case {
        std::string_view text;
        Font font;
        double width;
    };
    const Case cases[] = {
        { "", { 14 }, 0 },
        { "Listening", { 14, FontWeight::medium, true }, 63 },
        { "Listening", { 12 }, 54 },
        { "a b", { 14 }, 21 },
        { "12:05", { 14, FontWeight::regular, false, true }, 35 },
        { "Café", { 13, FontWeight::semibold }, 26 },          // é composed
        { "Cafe\xCC\x81", { 13 }, 26 },                           // e and a combining accent: one character
        { "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", { 14 }, 7 },       // waving hand with a skin tone: one character
        { "\xE2\x80\x9C" "over and out\xE2\x80\x9D", { 14 }, 98 }, // curly quotes count once each
        { "\xE2\x80\xA6 eight nine ten", { 20 }, 160 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(measure.width(c.text, c.font), c.width);
    }
    EXPECT_DOUBLE_EQ(measure.lineHeight({ 14 }), 16.8);
    EXPECT_DOUBLE_EQ(measure.lineHeight({ 10 }), 12);
}

} // namespace
} // namespace velmot::platform
