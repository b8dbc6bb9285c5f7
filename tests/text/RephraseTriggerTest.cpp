/*
 * Pins how a spoken take is split into words, how a closing phrase after a pause picks a rewrite
 * style, and the exact prompt text built for that style. The matching tests hand match() the
 * default phrases, or a changed copy of them, and expect the style with the text left in front of
 * the phrase, or nullopt. Takes and phrases are compared word by word, so a change to words() can
 * move the match results too.
 */
#include "velmot/text/RephraseTrigger.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/RephrasePrompt.hpp"
#include "velmot/text/RephraseSettings.hpp"

#include "Repeated.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using RephraseTrigger::Match;
using S = RephraseStyle;

// The two-part spellings of email are joined into one word, so a phrase list needs one entry
// rather than one for each spelling.
TEST(RephraseTriggerTest, wordsAreLowerCaseRunsAndEveryEmailSpellingIsOne)
{
    const auto texts = [](std::string_view text) {
        std::vector<std::string> list;
        for (const auto& word : RephraseTrigger::words(text))
            list.push_back(word.text);
        return list;
    };
    EXPECT_EQ(texts("Hi Tom, it's 3pm"), (std::vector<std::string> { "hi", "tom", "it", "s", "3pm" }));
    for (std::string_view spelling : { "e-mail", "E Mail", "E-Mail", "Mail", "e\u2011mail" })
        EXPECT_EQ(texts(spelling), (std::vector<std::string> { "email" })) << spelling;
    // The comma keeps e and mail from being joined; mail then becomes email by itself, which
    // leaves two words.
    EXPECT_EQ(texts("e, mail"), (std::vector<std::string> { "e", "email" }));
    const auto words = RephraseTrigger::words("Größe: E-Mail");
    ASSERT_EQ(words.size(), 2u);
    // Offsets are bytes into the original text, end exclusive: ö and ß take two bytes each in
    // UTF-8, so the five letters of Größe span 0 to 7. The colon and the space fill 7 and 8, and
    // E-Mail runs from 9 to 15, measured as written.
    EXPECT_EQ(words[0], (RephraseTrigger::Word { "größe", 0, 7 }));
    EXPECT_EQ(words[1], (RephraseTrigger::Word { "email", 9, 15 }));
}

TEST(RephraseTriggerTest, aPhraseAfterAPauseEndsTheTake)
{
    const auto defaults = RephraseSettings::defaults();
    struct Case {
        const char* take;
        std::optional<Match> expected;
    };
    // A phrase counts when it is the last thing said, with a pause mark and some text before it. A
    // comma, semicolon, colon or spaced dash goes with the phrase, while a full stop, question
    // mark, exclamation mark or ellipsis stays: "slides. As email." leaves "slides." but "slides,
    // as email" leaves "slides". The unspaced hyphen in follow-shorter is no pause, nor is an
    // opening quote alone. Punctuation between the phrase's own words is ignored, and an English
    // phrase may close a German take or the reverse.
    const Case cases[] = {
        { "Thanks for the slides, rephrase.", Match { S::rephrase, "Thanks for the slides" } },
        { "Hi Tom, thanks for the slides. As email.", Match { S::email, "Hi Tom, thanks for the slides." } },
        { "Hi Tom, thanks for the slides, shorter", Match { S::shorter, "Hi Tom, thanks for the slides" } },
        { "thanks for the slides, AS EMAIL!", Match { S::email, "thanks for the slides" } },
        { "thanks for the slides, “as email.”", Match { S::email, "thanks for the slides" } },
        { "thanks for the slides, as, email,", Match { S::email, "thanks for the slides" } },
        { "thanks for the slides, as e-mail", Match { S::email, "thanks for the slides" } },
        { "thanks for the slides; as mail", Match { S::email, "thanks for the slides" } },
        { "thanks for the slides. As an email.", Match { S::email, "thanks for the slides." } },
        { "thanks for the slides. As E Mail.", Match { S::email, "thanks for the slides." } },
        { "Can you send me the invoice. As email.", Match { S::email, "Can you send me the invoice." } },
        { "Can you send me the invoice? As email.", Match { S::email, "Can you send me the invoice?" } },
        { "We ship on Friday! Shorter.", Match { S::shorter, "We ship on Friday!" } },
        { "We ship on Friday: shorter", Match { S::shorter, "We ship on Friday" } },
        { "We ship on Friday... shorter.", Match { S::shorter, "We ship on Friday..." } },
        { "We ship on Friday… shorter", Match { S::shorter, "We ship on Friday…" } },
        { "We ship on Friday - shorter.", Match { S::shorter, "We ship on Friday" } },
        { "We ship on Friday — shorter", Match { S::shorter, "We ship on Friday" } },
        { "Wir verschieben das Meeting mit Herrn Becker – umformulieren",
            Match { S::rephrase, "Wir verschieben das Meeting mit Herrn Becker" } },
        { "Ich komme morgen um zehn, umformulieren.", Match { S::rephrase, "Ich komme morgen um zehn" } },
        { "Hallo Anna, ich komme morgen. Als E-Mail.", Match { S::email, "Hallo Anna, ich komme morgen." } },
        { "Hallo Anna, ich komme morgen, als Mail", Match { S::email, "Hallo Anna, ich komme morgen" } },
        { "Hallo Anna, ich komme morgen, als eine E-Mail", Match { S::email, "Hallo Anna, ich komme morgen" } },
        { "Das Meeting war zu lang, Kürzer!", Match { S::shorter, "Das Meeting war zu lang" } },
        { "Das Angebot ist zu teuer, as email.", Match { S::email, "Das Angebot ist zu teuer" } },
        { "We need it by Friday, umformulieren", Match { S::rephrase, "We need it by Friday" } },
        // Ordinary dictation.
        { "Please rephrase the second paragraph.", std::nullopt },
        { "Send it as email tomorrow.", std::nullopt },
        { "Kannst du das kürzer machen?", std::nullopt },
        { "Can you send me the invoice as an email?", std::nullopt },
        { "The days are getting shorter.", std::nullopt },
        { "Der Weg ist kürzer.", std::nullopt },
        { "Ich schicke es als E-Mail", std::nullopt },
        { "Bitte noch einmal umformulieren", std::nullopt },
        { "the follow-up shorter", std::nullopt },
        { "the follow-shorter", std::nullopt },
        { "He said “shorter”", std::nullopt },
        { "Rephrase.", std::nullopt },
        { "as email", std::nullopt },
        { "thanks, as email a", std::nullopt },
        { "thanks, email", std::nullopt },
        { "I sent the mail", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.take);
        EXPECT_EQ(RephraseTrigger::match(c.take, defaults), c.expected);
    }
}

TEST(RephraseTriggerTest, userPhrasesCountWordByWordAndLongerOnesWin)
{
    auto words = RephraseSettings::defaults();
    // The phrase is split into words like the take: the semicolon separates tl from dr, which is
    // also what "tl dr" gives.
    words[S::shorter] = { "tl;dr" };
    EXPECT_EQ(RephraseTrigger::match("thanks, tl dr", words), (Match { S::shorter, "thanks" }));

    // An empty list and a missing entry both switch the style off; neither falls back to the
    // default phrases.
    words[S::shorter] = {};
    EXPECT_EQ(RephraseTrigger::match("thanks, shorter", words), std::nullopt);
    words.erase(S::shorter);
    EXPECT_EQ(RephraseTrigger::match("thanks, shorter", words), std::nullopt);

    // "email" alone for rephrase loses to the longer "as email" of the email style.
    words[S::rephrase] = { "email" };
    EXPECT_EQ(RephraseTrigger::match("thanks, as email", words), (Match { S::email, "thanks" }));
    EXPECT_EQ(RephraseTrigger::match("thanks, email", words), (Match { S::rephrase, "thanks" }));
}

// A word with a long run of marks, as only a model would send it, is read by its canonical form:
// a phrase and a take that write the marks in another order meet, and such a word may stand before
// a trigger.
TEST(RephraseTriggerTest, aLongRunOfMarksIsReadByItsCanonicalForm)
{
    using test::repeated;
    auto words = RephraseSettings::defaults();
    // U+0323 has combining class 220 and U+0308 has 230, so canonical order puts the dots below
    // first. The phrase is already written that way; sorting the 40 alternating pairs of the take
    // gives the same order.
    words[S::shorter] = { "ku" + repeated("\u0323", 40) + repeated("\u0308", 40) + "rz" };
    const std::string said = "KU" + repeated("\u0308\u0323", 40) + "RZ";
    EXPECT_EQ(RephraseTrigger::match("thanks, " + said, words), (Match { S::shorter, "thanks" }));
    // These marks are out of canonical order as well, yet they must come back as written: the
    // canonical form serves for comparing, not for the text returned.
    const std::string before = "a" + repeated("\u0301\u0316", 40);
    EXPECT_EQ(RephraseTrigger::match(before + ", " + said, words), (Match { S::shorter, before }));
}

TEST(RephrasePromptTest, instructionsAreExact)
{
    // The bounds include both ends of the text, so there is one more of them than there are
    // characters.
    const auto characters = [](std::string_view text) { return unicode::characterBounds(text).size() - 1; };
    EXPECT_EQ(RephrasePrompt::base().size(), 649u);
    // An edit to the base text has to update the byte count, this count and the three totals
    // below, since each style's instructions contain the base. For rephrase, 1468 less 647 leaves
    // 821 characters for the task, the blank line and the examples.
    EXPECT_EQ(characters(RephrasePrompt::base()), 647u);
    EXPECT_TRUE(RephrasePrompt::base().ends_with("no \"Here is\".\n\n"));
    EXPECT_EQ(characters(RephrasePrompt::instructions(S::rephrase)), 1468u);
    EXPECT_EQ(characters(RephrasePrompt::instructions(S::email)), 1737u);
    EXPECT_EQ(characters(RephrasePrompt::instructions(S::shorter)), 1438u);

    for (RephraseStyle style : kRephraseStyles) {
        const auto text = RephrasePrompt::instructions(style);
        EXPECT_TRUE(text.starts_with(RephrasePrompt::base()));
        // Fixes the order of the parts. The base ends in its own blank line, so none is added
        // between it and the task.
        EXPECT_EQ(text.substr(RephrasePrompt::base().size()),
            RephrasePrompt::task(style) + "\n\n" + RephrasePrompt::examples(style));
        EXPECT_EQ(text.find("’"), std::string::npos);
    }
    EXPECT_TRUE(RephrasePrompt::instructions(S::shorter)
                    .ends_with("\nRewrite: Beschlossen: Lisa übernimmt das Budget, und der Launch wird auf den 3. "
                               "Juni verschoben."));
    const auto email = RephrasePrompt::instructions(S::email);
    const auto first = email.find("[Name]");
    // Has to hold before the next search: npos + 1 wraps to 0, and that search would find the
    // first match again.
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(email.find("[Name]", first + 1), std::string::npos);
    EXPECT_TRUE(RephrasePrompt::examples(S::rephrase).starts_with("Example 1\nTranscript: So, um, I think"));
    EXPECT_EQ(RephrasePrompt::prompt("hello there"), "Transcript: hello there");
}

} // namespace
} // namespace velmot
