/*
 * Pins how filler words are taken out of a dictated take and how the rest is tidied: spacing
 * closed up, stray commas dropped, the first letter raised. removeFillers() is the main path.
 * Because "um" is a filler in English but a real word in German, its result depends on the kind of
 * judgement tested through readsGerman(), and its capital follows the rules tested through
 * capitalizeFirst(). A change to either helper's rules can therefore show up in the filler tables
 * as well.
 */
#include "velmot/text/TextCleaner.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace velmot {
namespace {

// Shared by the tables made of plain literals, whose storage outlives the views; tables with
// strings built at run time declare their own row type.
struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
};

TEST(TextCleanerTest, removesFillersAndTidiesWhatTheyLeave)
{
    // A filler between two commas takes one of them along: "apples, um, oranges" keeps a single
    // comma. At the start its comma, full stop or ellipsis goes too, and the capital moves to the
    // next word. Matching covers whole words, so umbrella and uhura stay, while drawn-out forms
    // such as Umm go. A lone German marker like Das, or the acronym MIT, is not enough to protect
    // "um".
    const Case cases[] = {
        { "leading filler and comma", "um, so I think uh it works", "So I think it works" },
        { "word that begins like a filler", "umbrella", "Umbrella" },
        { "name that begins like a filler", "uhura called", "Uhura called" },
        { "space before a comma", "hello um , world", "Hello, world" },
        { "ellipsis after the filler", "Uh... okay", "Okay" },
        { "full stop after the filler", "um. So it goes", "So it goes" },
        { "no filler", "hello", "Hello" },
        { "digits before the first letter", "123 abc", "123 Abc" },
        { "number glued to the first word", "um, 3pm works", "3pm works" },
        { "already capitalised", "Hello there", "Hello there" },
        { "empty", "", "" },
        { "filler between commas", "apples, um, oranges and pears", "Apples, oranges and pears" },
        { "filler mid-sentence", "I think um we should go.", "I think we should go." },
        { "filler and comma at the start", "Um, I think so.", "I think so." },
        { "drawn-out filler at the start", "Umm I think so.", "I think so." },
        { "several fillers", "Erm, is it uhm umbrella weather?", "Is it umbrella weather?" },
        { "acronym is no German marker", "We met at MIT, um, last spring.", "We met at MIT, last spring." },
        { "one marker without umlaut", "Das Boot was great, um, really.", "Das Boot was great, really." },
        { "filler at the end", "that is all um", "That is all" },
        { "filler and ellipsis at the end", "well then uh…", "Well then" },
        { "line breaks and runs of spaces", "first  um\n\nsecond", "First second" },
        { "capital after removal", "uh ähm erm okay", "Okay" },
        { "only fillers", "um uh", "" },
        { "upper-case filler", "UMM OK", "OK" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCleaner::removeFillers(std::string(c.input)), c.expected);
    }
}

// A filler joined to a letter by a hyphen is part of that word.
TEST(TextCleanerTest, fillersInsideHyphenatedWordsStay)
{
    // The hyphen protects a filler only with a letter right behind it: in "so uh- right" the
    // filler goes and the hyphen stays. The non-breaking hyphen U+2011 joins just like the plain
    // one.
    const Case cases[] = {
        { "uh-huh", "Uh-huh, that's right", "Uh-huh, that's right" },
        { "um-hmm", "um-hmm okay", "Um-hmm okay" },
        { "both halves fillers", "uh-uh, not that one", "Uh-uh, not that one" },
        { "hyphenated and bare", "yeah uh-huh um okay", "Yeah uh-huh okay" },
        { "non-breaking hyphen", "uh\u2011huh", "Uh\u2011huh" },
        { "hyphen with no letter after", "so uh- right", "So - right" },
        { "spaced dash is no join", "well uh - okay", "Well - okay" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCleaner::removeFillers(std::string(c.input)), c.expected);
    }
}

// Long runs of spaces or punctuation cost one pass; mixed spacing keeps the output it always had.
TEST(TextCleanerTest, longRunsAndMixedPunctuationKeepTheirOutputs)
{
    const std::string spaces(10'000, ' ');
    const std::string dots(10'000, '.');
    struct Row {
        std::string name, input, expected;
    };
    // Runs of white space, line breaks included, shrink to one space, and the space before
    // punctuation goes, but the marks themselves are not merged: ". . ." becomes "..." and ten
    // thousand dots stay. Dots that touch a filler leave with it, while dots after a space remain,
    // so "well . . . um ... so" ends up with three and three, six in a row.
    const Row rows[] = {
        { "long run of spaces", "a" + spaces + "x", "A x" },
        { "long run of spaces before a comma", "a" + spaces + ", x", "A, x" },
        { "long run of dots", "a" + dots + "x", "A" + dots + "x" },
        { "filler then a long run of dots", "um" + dots + " so", "So" },
        { "spaced punctuation", "ship it ,  , over . . and ;; out !! ", "Ship it,, over.. and;; out!!" },
        { "tabs and blank lines", "so   over\t\tand\n\nout   ", "So over and out" },
        { "fillers among spaced punctuation", "um , , uh . . . okay  ,  fine", ",,... Okay, fine" },
        { "blank lines between commas", "first ,\n\n, second ;  ;  third", "First,, second;; third" },
        { "only punctuation", "  , , ,  ", ",,," },
        { "ellipses and questions", "well . . . um ... so  ?  right !", "Well...... so? right!" },
        { "runs of commas", "a,,,,,,,,b  . . .  c", "A,,,,,,,,b... c" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TextCleaner::removeFillers(row.input), row.expected);
    }
}

// ICU gives up on a filler drawn out over about a million characters without a space (its
// backtracking stack): the text keeps it, and the log says so rather than the take passing as
// cleaned. A pattern tells it the first time in a process, so a repeated run looks for the line
// only on its first round.
TEST(TextCleanerTest, aRunICUGivesUpOnIsTold)
{
    // Static, so that it outlives one run of the test when the suite is repeated within the same
    // process.
    static bool firstRound = true;
    const std::string run = "u" + std::string(1u << 20, 'm');
    ::testing::internal::CaptureStderr();
    // The capture has to be running before this call, because the log line is written during it.
    auto cleaned = TextCleaner::removeFillers("so " + run + " ok");
    auto log = ::testing::internal::GetCapturedStderr();
    // Reads the flag and clears it in one step. If another test made the same pattern give up
    // earlier in the process, the line would already have been spent and this round would not find
    // it.
    if (std::exchange(firstRound, false)) {
        // A failure prints no more than the first 400 characters of the log.
        EXPECT_NE(log.find("a text pattern gave up (U_REGEX_STACK_OVERFLOW)"), std::string::npos) << log.substr(0, 400);
    }
    // The capital S shows that the remaining steps still run after the filler pattern gives up.
    EXPECT_EQ(cleaned, "So " + run + " ok");
}

TEST(TextCleanerTest, germanTakesKeepTheirUm)
{
    // Once a take reads as German, "um" stays unless it stands alone between two commas, as in
    // "ist, um, also". Fillers such as äh, ähm and öhm go in either language. In "Ich komme um,
    // äh, drei." the äh takes both commas with it and the "um" before it is kept in the case it
    // was written in. The umlaut of a filler does not make a take German, so in the last row the
    // "um" is removed.
    const Case cases[] = {
        { "time", "Wir treffen uns um 10 Uhr.", "Wir treffen uns um 10 Uhr." },
        { "separable verb", "Ich ziehe nächste Woche um.", "Ich ziehe nächste Woche um." },
        { "um before a comma", "Er dreht sich um, und dann geht er.", "Er dreht sich um, und dann geht er." },
        { "um zu", "Um zu gewinnen, müssen wir üben.", "Um zu gewinnen, müssen wir üben." },
        { "um before a comma and dann", "Wir sind um, dann gehen wir.", "Wir sind um, dann gehen wir." },
        { "German filler at the start", "Ähm, wir treffen uns um 10 Uhr.", "Wir treffen uns um 10 Uhr." },
        { "äh between commas", "Ich glaube, äh, dass er kommt.", "Ich glaube, dass er kommt." },
        { "öhm between commas", "Ich weiß nicht, öhm, ob er kommt.", "Ich weiß nicht, ob er kommt." },
        { "um followed by a filler", "Ich komme um, äh, drei.", "Ich komme um drei." },
        { "um kept as it was written", "Ich komme UM, Äh, drei.", "Ich komme UM drei." },
        { "word that begins like a filler", "Ich bin ähnlich gut.", "Ich bin ähnlich gut." },
        { "lone um between commas goes", "Das Meeting ist, um, also, on Thursday, um, right?",
            "Das Meeting ist, also, on Thursday, right?" },
        { "German filler is no evidence", "Das Boot, ähm, was great um really.", "Das Boot, was great really." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCleaner::removeFillers(std::string(c.input)), c.expected);
    }
}

TEST(TextCleanerTest, readsGerman)
{
    struct Row {
        std::string_view text;
        bool german;
    };
    // It takes two different signs, and an umlaut may be one of them: "Das ist" has two marker
    // words, whereas Müller alone has one sign and "und und und" repeats a single one. Markers
    // count in lower case or with a capital first letter, not as MIT or mIt. "Das Mädchen" with
    // the decomposed ä has just one marker word, so it passes only if the two code points are read
    // as an umlaut.
    const Row rows[] = {
        { "Wir treffen uns", true },
        { "Das Boot is a film", false },
        { "Ich ziehe nächste Woche um", true },
        { "Müller met us, um, at noon", false },
        { "MIT and DAS", false },
        { "Mit dem Zug und dann", true },
        { "Das Boot, ähm, was great", false },
        { "mIt und", false },
        { "und und und", false },
        { "Das ist", true },
        // A decomposed ä (a and a combining diaeresis) is the same character.
        { "Das ist sp\u0061\u0308t", true },
        { "Das Ma\u0308dchen", true },
        { "", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TextCleaner::readsGerman(row.text), row.german);
    }
}

TEST(TextCleanerTest, capitalizeFirst)
{
    // The search ends at the first letter, even one without case: 日 stops it, so abc stays lower.
    // A number standing alone is skipped, but one glued to letters counts as the first word, which
    // leaves 3pm and the video after 4K untouched. Upper-casing may lengthen the text, as ß
    // becomes SS, so the result cannot be written over the old letter byte for byte.
    const Case cases[] = {
        { "plain", "hello", "Hello" },
        { "leading punctuation", "…and then", "…And then" },
        { "sharp s grows", "ßtraße", "SStraße" },
        { "accented", "élan", "Élan" },
        { "decomposed accent stays one character", "e\u0301lan", "E\u0301lan" },
        { "upper case", "Über", "Über" },
        { "no letters", "42 !", "42 !" },
        { "caseless letter", "日本 abc", "日本 abc" },
        { "number before a word", "123 abc", "123 Abc" },
        { "number glued to letters", "3pm works", "3pm works" },
        { "ordinal", "2nd floor please", "2nd floor please" },
        { "capital after a number", "4K video", "4K video" },
        { "quoted", "'hello'", "'Hello'" },
        { "letter after a lone mark", "\u0301abc", "\u0301abc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCleaner::capitalizeFirst(c.input), c.expected);
    }
}

} // namespace
} // namespace velmot
