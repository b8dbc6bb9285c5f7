/*
 * Pins the two rules for a phrase that ends a take. from() turns the user's phrase into words, or
 * into nothing if it has none; strip() and stripIn() then cut the phrase off the end of the text,
 * while heardAtEnd() merely tells whether the last words are the phrase. The rules differ on
 * purpose: cutting looks at what stands between and after the words, hearing compares whole words
 * alone. A change to one should be checked against the tables of both.
 */
#include "velmot/text/StopPhrase.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

TEST(StopPhraseTest, normalizeSplitsAtEverythingButLettersMarksAndDigits)
{
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(StopPhrase::normalize("Over and Out"), (Tokens { "over", "and", "out" }));
    EXPECT_EQ(StopPhrase::normalize("  over—and...OUT!! "), (Tokens { "over", "and", "out" }));
    // Apostrophe and hyphen split as a space does, so a phrase containing them becomes several
    // words that must follow each other.
    EXPECT_EQ(StopPhrase::normalize("Roger's 10-4"), (Tokens { "roger", "s", "10", "4" }));
    EXPECT_EQ(StopPhrase::normalize("ÜBER alles"), (Tokens { "über", "alles" }));
    EXPECT_EQ(StopPhrase::normalize(""), Tokens {});
    // Punctuation alone gives no words, the same as empty text; from() relies on this to turn such
    // a phrase down.
    EXPECT_EQ(StopPhrase::normalize("?! -"), Tokens {});
}

TEST(StopPhraseTest, aPhraseWithoutWordsIsNoStopPhrase)
{
    EXPECT_FALSE(StopPhrase::from(""));
    EXPECT_FALSE(StopPhrase::from(" ... "));
    // Stops the test here if there is no phrase, because the next line dereferences the result.
    ASSERT_TRUE(StopPhrase::from("Over and out"));
    EXPECT_EQ(StopPhrase::from("Over and out")->tokens, (std::vector<std::string> { "over", "and", "out" }));
}

TEST(StopPhraseTest, stripsThePhraseOnlyAtTheEnd)
{
    struct Case {
        std::string_view name;
        std::string_view phrase;
        std::string_view text;
        std::string_view expected;
    };
    // White space and punctuation around the phrase go with it: "ship it, over and out." loses the
    // full stop, the three words and then the comma and space, leaving "ship it". Even the full
    // stop of a sentence before the phrase is dropped. The words need a gap between them, so
    // overandout stays, but the first word may begin inside another, so "out" turns without into
    // with. Text that keeps its phrase is still trimmed of outer white space.
    const Case cases[] = {
        { "bare", "over and out", "ship it over and out", "ship it" },
        { "comma before, full stop after", "over and out", "ship it, over and out.", "ship it" },
        { "case and exclamation", "over and out", "so that's the plan, Over And Out!", "so that's the plan" },
        { "not at the end", "over and out", "over and out we go", "over and out we go" },
        { "in the middle", "over and out", "Hi Tom, thanks, over and out, as email", "Hi Tom, thanks, over and out, as email" },
        { "only the phrase", "over and out", "Over and out.", "" },
        { "punctuation between its words", "over and out", "done. Over… and, out", "done" },
        { "words run together", "over and out", "done overandout", "done overandout" },
        { "line break before", "over and out", "first line\nover and out\n", "first line" },
        { "text is trimmed even without the phrase", "over and out", "  hello  ", "hello" },
        // Kept as designed: no word boundary before the first word.
        { "inside a word", "out", "we go without", "we go with" },
        { "German phrase", "Ende Gelände", "Das war's, ende gelände!", "Das war's" },
        { "case of letters beyond ASCII", "Ende Gelände", "Das war's. ENDE GELÄNDE", "Das war's" },
        { "metacharacter-free tokens from punctuation", "(over) [and] out?", "ok over and out", "ok" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto phrase = StopPhrase::from(c.phrase);
        ASSERT_TRUE(phrase);
        EXPECT_EQ(phrase->strip(c.text), c.expected);
        // stripIn() changes its argument, so it gets a copy; both forms have to give the same text
        // for every row.
        std::string inPlace(c.text);
        phrase->stripIn(inPlace);
        EXPECT_EQ(inPlace, c.expected) << "in place";
    }
}

// Long runs of spaces or punctuation cost one pass; mixed gaps keep the outputs they always had.
TEST(StopPhraseTest, longRunsAndMixedGapsKeepTheirOutputs)
{
    const std::string spaces(10'000, ' ');
    const std::string dots(10'000, '.');
    struct Case {
        // The rows own their strings, since many are joined from pieces at run time and a view
        // would point at a temporary that is gone.
        std::string name, text, expected;
    };
    // A text without the phrase at its end keeps its inner gaps exactly, and trimming takes white
    // space but not punctuation: "  , , ,  " becomes ", , ,". The phrase comes off once per call,
    // so saying it twice leaves the first one, without the full stop that stood between them.
    const Case cases[] = {
        { "long run of spaces", "a" + spaces + "x", "a" + spaces + "x" },
        { "long run of dots", "a" + dots + "x", "a" + dots + "x" },
        { "long run of spaces before the phrase", "a" + spaces + "over and out", "a" },
        { "long run of dots around the phrase", "done" + dots + "over" + dots + "and out" + dots, "done" },
        { "long runs between words that are not the phrase", "over" + spaces + "and" + dots + "in", "over" + spaces + "and" + dots + "in" },
        { "spaced punctuation", "ship it ,  , over . . and ;; out !! ", "ship it" },
        { "tabs and blank lines", "so   over\t\tand\n\nout   ", "so" },
        { "question and exclamation", "wait , over and out ?!", "wait" },
        { "dots everywhere", "a . . . . over and out . . .", "a" },
        { "said twice: the last comes off", "over and out . over and out", "over and out" },
        { "no phrase", "hello   ,  world  .  and  ; more", "hello   ,  world  .  and  ; more" },
        { "only punctuation", "  , , ,  ", ", , ," },
    };
    auto phrase = StopPhrase::from("over and out");
    ASSERT_TRUE(phrase);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phrase->strip(c.text), c.expected);
        std::string inPlace(c.text);
        phrase->stripIn(inPlace);
        EXPECT_EQ(inPlace, c.expected) << "in place";
    }
}

// Only white space and punctuation go with the phrase. A symbol or emoji before it stays with the
// take; one between or after its words leaves the phrase in place, though the live rule, which
// reads words alone, still hears it and may end a hands-free take on it.
TEST(StopPhraseTest, symbolsAndEmojiStayWithTheTake)
{
    struct Case {
        std::string_view name, phrase, text, stripped;
        bool heard;
    };
    // Wide CJK punctuation and the no-break, ideographic and line separator characters count as
    // punctuation or white space and go with the phrase. The dotted capital İ guards the cut
    // position: it takes two bytes, but its lower-case form, i with a combining dot, takes three,
    // so an offset found in a lowered copy would be one byte off in the original.
    const Case cases[] = {
        { "euro sign before", "over and out", "Das kostet 5 € over and out", "Das kostet 5 €", true },
        { "emoji before", "over and out", "great job 👍 over and out", "great job 👍", true },
        { "trade mark sign and comma before, full stop after", "over and out", "it is called Foo™, over and out.", "it is called Foo™", true },
        { "currency before, after a colon", "over and out", "total: 5 € over and out", "total: 5 €", true },
        { "emoji after: not at the end", "over and out", "你好 over and out 👍", "你好 over and out 👍", true },
        { "emoji after a comma", "over and out", "Roger that, over and out 👋", "Roger that, over and out 👋", true },
        { "symbols between its words", "over and out", "Roger that, over 👋 and + out", "Roger that, over 👋 and + out", true },
        { "emoji before and after", "over and out", "done ✅ over and out ✅", "done ✅ over and out ✅", true },
        { "emoji around every word", "over and out", "ok 🙂over🙂and🙂out🙂", "ok 🙂over🙂and🙂out🙂", true },
        { "only an emoji and the phrase", "over and out", "👋 over and out", "👋", true },
        { "emoji glued to the first word", "over and out", "done👍over and out", "done👍", true },
        { "plain", "over and out", "ship it over and out", "ship it", true },
        { "case", "Ende Gelände", "Das war's. ENDE GELÄNDE", "Das war's", true },
        { "dotted capital I", "over and out", "İstanbul OVER AND OUT", "İstanbul", true },
        { "CJK punctuation around it", "over and out", "你好。over and out！", "你好", true },
        { "no-break and ideographic spaces", "over and out", "ok\u00A0over\u3000and out\u2028", "ok", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto phrase = StopPhrase::from(c.phrase);
        ASSERT_TRUE(phrase);
        // Both results are checked on the same text because they may disagree: with an emoji after
        // the phrase it is heard, yet strip() leaves the text as it was.
        EXPECT_EQ(phrase->heardAtEnd(c.text), c.heard);
        EXPECT_EQ(phrase->strip(c.text), c.stripped);
        std::string inPlace(c.text);
        phrase->stripIn(inPlace);
        EXPECT_EQ(inPlace, c.stripped) << "in place";
    }
}

// The live preview's rule: whole words at the very end, whatever the case and punctuation.
TEST(StopPhraseTest, isHeardOnlyAsTheLastWholeWords)
{
    struct Case {
        std::string_view name, phrase, text;
        bool heard;
    };
    // The last words of the text are compared with the phrase, one for one. "and out" has two
    // words where three are needed, so it fails, and overandout is a single word that equals none
    // of them. The phrase may be the whole text; nothing has to stand before it.
    const Case cases[] = {
        { "plain tail", "over and out", "so that's the plan over and out", true },
        { "case and punctuation", "over and out", "so that's the plan, Over And Out!", true },
        { "only the phrase", "over and out", "Over... and OUT", true },
        { "mid-sentence", "over and out", "over and out we go", false },
        { "partial phrase", "over and out", "and out", false },
        { "shorter than the phrase", "over and out", "out", false },
        { "empty text", "over and out", "", false },
        { "words run together", "over and out", "done overandout", false },
        // Unlike strip(), the first word must be a whole word.
        { "inside a word", "out", "we go without", false },
        { "one-word phrase", "out", "we go out", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto phrase = StopPhrase::from(c.phrase);
        ASSERT_TRUE(phrase);
        EXPECT_EQ(phrase->heardAtEnd(c.text), c.heard);
    }
}

} // namespace
} // namespace velmot
