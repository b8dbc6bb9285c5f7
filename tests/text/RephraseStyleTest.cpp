#include "velmot/text/RephraseStyle.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

TEST(RephraseStyleTest, rawValuesKeysAndDefaultWords)
{
    struct Case {
        RephraseStyle style;
        std::string_view raw;
        std::string key;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        { RephraseStyle::rephrase, "rephrase", "rephrase_words_rephrase", { "rephrase", "umformulieren" } },
        { RephraseStyle::email, "email", "rephrase_words_email", { "as email", "als E-Mail" } },
        { RephraseStyle::shorter, "shorter", "rephrase_words_shorter", { "shorter", "kürzer" } },
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kRephraseStyles[n], c.style);
        EXPECT_EQ(rawValue(c.style), c.raw);
        EXPECT_EQ(rephraseStyle(c.raw), c.style);
        EXPECT_EQ(key(c.style), c.key);
        EXPECT_EQ(defaultWords(c.style), c.words);
    }
    for (std::string_view other : { "", "Email", "short", "rephrase ", "off" })
        EXPECT_EQ(rephraseStyle(other), std::nullopt) << other;
}

} // namespace
} // namespace velmot
