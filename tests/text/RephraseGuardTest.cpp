/*
 * Tests the guard that compares a spoken take with its rewrite and reports facts that went missing
 * or were made up. read() turns a text into a Reading with its facts, keys and counts; has() looks
 * up a fact of one reading in another; kept() lists the misses, and verdict() sums them up as a
 * note and a log line. Most cases sit in tables that go through expectKept(), and the
 * self-comparison test near the end reuses these tables. The tests below them look at the parts:
 * tallies, leads, phrase lookup, broken input and concurrent use.
 */
#include "velmot/text/RephraseGuard.hpp"
#include "velmot/text/RephraseGuardInternal.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmot {
namespace {

using namespace RephraseGuard;
using Texts = std::vector<std::string>;

struct KeptCase {
    std::string_view spoken;
    std::string_view rewrite;
    // Expected misses: a plain text was dropped from the take, one with "+" was added by the
    // rewrite. Dropped facts come first, each group in the order of its text.
    Texts kept;
    bool bothWays = false; // the rewrite read as the take gives nothing either
    RephraseStyle style = RephraseStyle::rephrase;
};

void expectKept(const KeptCase& c)
{
    SCOPED_TRACE(std::string(c.spoken) + " -> " + std::string(c.rewrite));
    EXPECT_EQ(kept(c.spoken, c.rewrite, c.style), c.kept);
    if (c.bothWays) {
        // Swapped, the pair must give nothing at all, whatever c.kept says. So set bothWays only
        // where both texts state the same facts.
        EXPECT_EQ(kept(c.rewrite, c.spoken, c.style), Texts {});
    }
}

// Holds three facts: "Donnerstag", "Becker" and "halb drei". Capitalised nouns such as "Meeting"
// and "Arzttermin" are none, as German names need a title.
constexpr std::string_view kGermanTake
    = "Also, ich wollte nur kurz sagen, dass, äh, dass wir das Meeting am Donnerstag, also das mit dem Herrn Becker, "
      "dass wir das auf halb drei verschieben müssen, weil ich vorher noch einen Arzttermin habe. Und äh ja, das wäre "
      "es eigentlich.";

// "We need", "hundred" ten times over, "chairs.": a speech model's loop, no number.
const std::string kHundreds = [] {
    // Ten times "hundred" multiplies to 10^20, which no int64_t holds, so the run can't be read
    // and states no fact. The string must be defined above kDigitGroups: that table keeps a view
    // into it, and objects in one source file are initialised in the order of their definition.
    std::string text = "We need";
    for (int n = 0; n < 10; ++n)
        text += " hundred";
    return text + " chairs.";
}();

// The same fact may change its form as long as one key is shared: "zwei Uhr dreißig" has the keys
// "230" and "1430", and "14:30" has "1430". "fünf nach halb drei" falls into two runs, "fünf" and
// "halb drei", so neither of them matches 14:35 and the row expects three misses.
const KeptCase kForms[] = {
    { "It costs twelve thousand dollars.", "It costs $12,000.", {} },
    { "Es kostet 12,000 Dollar.", "Es kostet zwölf tausend Dollar.", {} },
    { "Can you send it by tomorrow?", "Can you send it by Friday?", { "+Friday" } },
    { "A few people asked about it.", "Three people asked about it.", { "+Three" } },
    { "Let's meet at 3, 3 pm.", "Let's meet at 3 pm.", {} },
    { "We meet at 2:30, so half past two.", "We meet at 2:30.", {}, true },
    { "Wir verschieben auf zwei Uhr dreißig.", "Wir verschieben auf 14:30 Uhr.", {} },
    { "Treffen um viertel nach drei.", "Treffen um 15:15 Uhr.", {} },
    { "Meet at a quarter to four on Thursday.", "Meet at 3:45 on Thu.", {} },
    { "We meet at three o'clock.", "We meet at 3 pm.", {} },
    { "Bis Montag um 10 Uhr.", "Bis Montag um 10:00 Uhr.", {} },
    { "Treffen um fünf nach halb drei.", "Treffen um 14:35.", { "fünf", "halb drei", "+14:35" } },
    { "Wir treffen uns um halb drei, also 14:30.", "Wir treffen uns um 14:30.", {}, true },
    { "Wir treffen uns um 15:00, also 3 Uhr nachmittags.", "Wir treffen uns um 15:00.", {}, true },
    { "Es kommen zweiundzwanzig Leute.", "Es kommen 22 Leute.", {}, true },
    { "Wir sind twenty two people.", "Wir sind 22 people.", {}, true },
    { "I need about forty five minutes.", "I need about forty-five minutes.", {} },
};

// Here a number's count matters, not just its presence. Two 3s for apples and pears must both
// survive, while "3, 3 Uhr" is one number said twice. "Zimmer 3, 3 Personen" looks like such a
// repeat, but the label "Zimmer" makes the first 3 a number of its own.
const KeptCase kCounting[] = {
    { "We have 3 apples and 3 pears.", "We have 3 apples and pears.", { "3" } },
    { "We have 3 apples.", "We have 3 apples and 3 pears.", { "+3" } },
    { "We have three apples and 3 pears.", "We have 3 apples and 3 pears.", {} },
    { "We have 3 apples.", "We have three apples and three pears.", { "+three" } },
    { "Wir buchen Zimmer 3, 3 Personen.", "Wir buchen Zimmer 3.", { "3" } },
    { "Wir buchen Zimmer 3, 3 Personen.", "Wir buchen Zimmer 3 für 3 Personen.", {}, true },
    { "Wir treffen uns um 3, 3 Uhr.", "Wir treffen uns um 3 Uhr.", {}, true },
    { "We have 3, we have 3 options.", "We have 3 options.", {}, true },
    { "Der Preis ist 3.200 Euro, also 3.200 Euro netto.", "Der Preis ist 3.200 Euro netto.", {}, true },
    { "Wir treffen uns um drei Uhr mit 3 Kollegen.", "Wir treffen uns um drei Uhr mit Kollegen.", { "3" } },
    { "Wir treffen uns um drei Uhr mit 3 Kollegen.", "Wir treffen uns um 15:00 Uhr mit drei Kollegen.", {}, true },
    { "Let's meet on Thursday.", "Let's meet on Thursday at 10.", { "+10" } },
    { "The price stays at 12,400 euros for the first year.", "The price stays the same for the first year.",
        { "12,400" } },
};

// Neighbouring groups of digits form one number, so spacing is free but order is not: "0176
// 123456" and "0176 12 34 56" share the key "176123456", and swapped groups don't. "DE89" contains
// letters and stays out of the run, so it isn't part of the reported text. "2 3" reads as 23,
// hence 5 doesn't replace it.
const KeptCase kDigitGroups[] = {
    { "Ruf mich unter 0176 123456 an.", "Ruf mich unter 0176 12 34 56 an.", {}, true },
    { "Ruf mich unter 0176 12 34 56 an.", "Ruf mich unter 0176 56 34 12 an.", { "0176 12 34 56", "+0176 56 34 12" } },
    { "Die IBAN ist DE89 3704 0044 0532 0130 00.", "Die IBAN ist DE89 3704 0532 0044 0130 00.",
        { "3704 0044 0532 0130 00", "+3704 0532 0044 0130 00" } },
    { "Wir brauchen 2 3 Stühle.", "Wir brauchen 5 Stühle.", { "2 3", "+5" } },
    { "9000000000000000000 9000000000000000000", "Done.", { "9000000000000000000 9000000000000000000" } },
    { kHundreds, "We need chairs.", {} },
};

// Number words in fixed phrases ("unter vier Augen", "Tausend Dank", "außer Acht") state nothing,
// so they may come and go. "acht Tagen" in lower case is a real number. "Montagmorgen" and
// "Montag" are the same date.
const KeptCase kNoNumberOrDate[] = {
    { "Wir sehen uns am Montag.", "Wir sehen uns bei der Montage.", { "Montag" } },
    { "Wir sehen uns am Montagmorgen.", "Wir sehen uns am Montag.", {} },
    { "Sie trägt ihr Sonntagskleid.", "Sie trägt ihr bestes Kleid.", {}, true },
    { "Wir kommen in acht Tagen.", "Wir kommen in zehn Tagen.", { "acht", "+zehn" } },
    { "Das dürfen wir nicht vergessen.", "Das dürfen wir nicht außer Acht lassen.", {}, true },
    { "Lass uns das unter vier Augen besprechen.", "Lass uns das privat besprechen.", {}, true },
    { "Tausend Dank für die Hilfe!", "Vielen Dank für die Hilfe!", {}, true },
    { "Ein paar Leute haben gefragt.", "Einige Leute haben gefragt.", {}, true },
};

// A name also matches with or without a final s, so "Beckers" still holds "Becker". Placeholders
// such as "[Name]" don't count as added names.
const KeptCase kNames[] = {
    { "Ich treffe Herrn Becker.", "Ich treffe Herrn Beckers Team.", {} },
    { "Thanks for the slides.", "Thanks for the slides, Tom.", { "+Tom" } },
    { "Hallo, danke für die Unterlagen.", "Sehr geehrter Herr Müller,\n\ndanke für die Unterlagen.\n\n[Name]",
        { "+Müller" }, false, RephraseStyle::email },
    { "Hi Tom, could you send me the figures for Q3 by Friday?",
        "Hi Tom,\n\nCould you send me the figures for Q3 by Friday?\n\nThanks,\n[Name]", {} },
};

// An empty rewrite misses every fact of the take. A bare "drei" doesn't stand in for "halb drei",
// but isn't reported as added either. The shorter style lets a name go and still insists on the
// date and the time; the email style is as strict about names as rephrase.
const KeptCase kGermanTakeCases[] = {
    { kGermanTake, "", { "Donnerstag", "Becker", "halb drei" } },
    { kGermanTake,
        "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker auf 14:30 Uhr verschieben müssen, "
        "weil ich vorher einen Arzttermin habe.",
        {} },
    { kGermanTake, "Das Meeting am Donnerstag mit Herrn Becker müssen wir auf 2.30 Uhr verschieben.", {} },
    { kGermanTake,
        "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker verschieben müssen, weil ich vorher "
        "einen Arzttermin habe.",
        { "halb drei" } },
    { kGermanTake, "Das Meeting am Donnerstag mit Herrn Becker verschieben wir auf drei.", { "halb drei" } },
    { kGermanTake, "Das Meeting am Donnerstag mit Herrn Becker verschieben wir auf 15:30.", { "halb drei", "+15:30" } },
    { kGermanTake, "Das Meeting am Donnerstag verschieben wir auf halb drei.", { "Becker" } },
    { kGermanTake, "Das Meeting am Donnerstag verschieben wir auf halb drei.", { "Becker" }, false,
        RephraseStyle::email },
    { kGermanTake, "Das Meeting am Donnerstag verschieben wir auf halb drei.", {}, false, RephraseStyle::shorter },
    { kGermanTake, "Das Meeting verschieben wir.", { "Donnerstag", "halb drei" }, false, RephraseStyle::shorter },
};

TEST(RephraseGuardTest, keepsFactsWhateverTheirForm)
{
    for (const auto& c : kForms)
        expectKept(c);
}

TEST(RephraseGuardTest, countsNumbersTheTakeInsistsOn)
{
    for (const auto& c : kCounting)
        expectKept(c);
}

TEST(RephraseGuardTest, digitGroupsAndRunsThatCannotBeRead)
{
    for (const auto& c : kDigitGroups)
        expectKept(c);
}

TEST(RephraseGuardTest, wordsThatStateNoNumberOrDate)
{
    for (const auto& c : kNoNumberOrDate)
        expectKept(c);
}

TEST(RephraseGuardTest, namesSurviveAndNoneIsMadeUp)
{
    for (const auto& c : kNames)
        expectKept(c);
}


TEST(RephraseGuardTest, germanTakeAgainstItsRewrites)
{
    // Every row shares one take, so what differs is down to the rewrite and the style.
    for (const auto& c : kGermanTakeCases)
        expectKept(c);
}

TEST(RephraseGuardTest, verdictNamesTheFirstMissAndCountsKindsOnly)
{
    struct Case {
        std::string_view spoken;
        std::string_view rewrite;
        RephraseStyle style;
        // Quotes the first miss in its own words.
        std::string note;
        // Gives kinds and a total only, so no word of the take or the rewrite ends up in the log.
        std::string log;
    };
    // Dropped facts come before added ones, so a row with both has the dropped one in its note. In
    // the second row "Becker" precedes "halb drei" because the take says it first.
    const Case cases[] = {
        { kGermanTake,
            "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker verschieben müssen, weil ich vorher "
            "einen Arzttermin habe.",
            RephraseStyle::rephrase, "the rewrite dropped halb drei", "1 fact: dropped number word" },
        { kGermanTake, "Das Meeting am Donnerstag verschieben wir.", RephraseStyle::rephrase,
            "the rewrite dropped Becker", "2 facts: dropped name, dropped number word" },
        { "Ruf 0176 12 34 56 an.", "Ruf 0176 56 34 12 an.", RephraseStyle::rephrase,
            "the rewrite dropped 0176 12 34 56", "2 facts: dropped number, added number" },
        { "Send it by tomorrow.", "Send it by Friday.", RephraseStyle::email, "the rewrite added Friday",
            "1 fact: added date" },
        { "Let's meet on Thursday.", "Let's meet on Thursday at 10.", RephraseStyle::email, "the rewrite added 10",
            "1 fact: added number" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rewrite);
        // verdict() returns an optional. An empty one never equals a Verdict, so a missed problem
        // fails here as well.
        EXPECT_EQ(verdict(c.spoken, c.rewrite, c.style), (Verdict { c.note, c.log }));
    }
}

Texts shownFacts(std::string_view text)
{
    Texts shown;
    // The loop binds to a member of the temporary Reading, which keeps the whole Reading alive
    // until the loop ends. Going through a function that returns a reference to the facts would
    // lose that.
    for (const auto& fact : read(text, isGerman(text)).facts)
        shown.push_back(fact.shown);
    return shown;
}

TEST(RephraseGuardTest, factsOfATake)
{
    EXPECT_EQ(shownFacts(kGermanTake), (Texts { "Donnerstag", "Becker", "halb drei" }));
    // "12. März" gives two facts, a number and a date, whereas "zwei Uhr dreißig" is a single one.
    // The shown text keeps the capitals of the take.
    EXPECT_EQ(shownFacts("Hallo Frau Dr. Weber, passt der Termin am 12. März um zwei Uhr dreißig? Das Angebot liegt "
                         "bei 3.200 Euro."),
        (Texts { "Weber", "12", "März", "zwei Uhr dreißig", "3.200" }));
    // "one of us may join" adds nothing: neither "one of" nor the lower-case "may" states a fact.
    EXPECT_EQ(shownFacts("Hi Sarah, Tomas's price stays at 12,400 euros until May, and we meet at half past three on "
                         "Thursday. I think one of us may join."),
        (Texts { "Sarah", "Tomas", "12,400", "May", "half past three", "Thursday" }));
    EXPECT_EQ(shownFacts("Okay, so the app crashed three times. Next week we fix it."), (Texts { "three" }));
}

TEST(RephraseGuardTest, factsCarryTheirKeysAndPhrases)
{
    // True selects the German name rules, under which the title "Herrn" makes "Beckers" a name.
    Reading reading = read("Herrn Beckers Termin ist am Donnerstag um halb drei, Zimmer 12,000.", true);
    // Each kind is matched its own way. A name has only phrases: as heard, with an s added, and
    // with the final s removed. A date has the key "d" plus its index, so Thursday is "d3" and
    // can't be mistaken for the number 3. A spoken time has both clock keys as well as its
    // wording.
    const std::vector<Fact> expected {
        { Kind::name, "Beckers", {}, { "beckers", "beckerss", "becker" } },
        { Kind::date, "Donnerstag", { "d3" }, {} },
        { Kind::numberWord, "halb drei", { "230", "1430" }, { "halb drei" } },
        { Kind::number, "12,000", { "12000" }, {} },
    };
    EXPECT_EQ(reading.facts, expected);
    // The line is in lower case, without punctuation between words, and has one space at each end.
    // Those outer spaces let the first and the last word be found as whole words too; the comma
    // inside "12,000" stays.
    EXPECT_EQ(reading.line, " herrn beckers termin ist am donnerstag um halb drei zimmer 12,000 ");
    EXPECT_TRUE(reading.keys.contains("d3"));
    EXPECT_EQ(reading.clock.at("1430"), 1);
    EXPECT_EQ(reading.said.at("12000"), 1);
    // A time is tallied under clock and not under said, so "halb drei" can't pass for a plain
    // number 230.
    EXPECT_FALSE(reading.said.contains("230"));
}

TEST(RephraseGuardTest, factEqualityComparesKeysAsSets)
{
    // Same fact as b below but for the order of its keys.
    Fact a { Kind::numberWord, "halb drei", { "230", "1430" }, { "halb drei" } };
    Fact b { Kind::numberWord, "halb drei", { "1430", "230" }, { "halb drei" } };
    EXPECT_EQ(a, b);
    // Shows that phrases take part in the comparison, not just kind, shown text and keys.
    b.phrases = { "drei", "halb" };
    EXPECT_NE(a, b);
    EXPECT_EQ(rawValue(Kind::numberWord), "number word");
    EXPECT_EQ(kind("number word"), Kind::numberWord);
    // Only the raw value is accepted, the text that also appears in the log. The enumerator's
    // spelling is not.
    EXPECT_EQ(kind("numberWord"), std::nullopt);
}

// A take that says the same number twice on purpose keeps both; a repeat or a restart does not.
TEST(RephraseGuardTest, tallySeparatesRepeatsAndRestartsFromInsistence)
{
    struct Case {
        std::string_view text;
        // Every mention of the number.
        int said;
        // Mentions left once repeats and restarts are taken out.
        int counts;
    };
    // In "3, 3 pm" the pause makes the second 3 a repeat, so said is 2 and counts is 1. A label
    // before the first 3 prevents that. In the last row "Room" keeps the first pair apart, yet the
    // outcome is still 1, because the following 3s are folded in one after the other.
    const Case cases[] = {
        { "We have 3 apples and 3 pears.", 2, 2 },
        { "Let's meet at 3, 3 pm.", 2, 1 },
        { "Wir buchen Zimmer 3, 3 Personen.", 2, 2 },
        { "We have 3, we have 3 options.", 2, 1 },
        { "We have 3 we have 3 options.", 2, 2 },                  // no pause: said twice on purpose
        { "Der Preis ist 3 Euro, also 3 Euro netto.", 2, 1 },      // the same word after both
        { "Der Preis ist 3 Euro, also 3", 2, 2 },                  // the second ends the text
        { "3, 3", 2, 1 },                                          // the first starts the text: no label before it
        { "Room 3, 3, 3 people.", 3, 1 },                          // label, then a repeat, then a restart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All rows use the English name rules, the German ones too; the tally of numbers doesn't
        // depend on them.
        Reading reading = read(c.text, false);
        EXPECT_EQ(reading.said["3"], c.said);
        EXPECT_EQ(reading.counts["3"], c.counts);
    }
}

TEST(RephraseGuardTest, leadIsTheOneKeyOrTheFirstWordsValue)
{
    // Word indexes: 0 "um", 1 "drei", 2 "Uhr", 3 "dann", 4 "Uhr".
    std::vector<Word> list = words("um drei Uhr dann Uhr");
    // Two keys leave the choice open, so the first word of the run decides: "drei" has the value
    // 3.
    EXPECT_EQ(lead({ 1, 2, { "3", "15" } }, list), "3");
    // A single key is the lead by itself, even though "um" has no value.
    EXPECT_EQ(lead({ 0, 0, { "7" } }, list), "7");
    // Two keys and a first word, "Uhr", without a value: there is no lead.
    EXPECT_EQ(lead({ 2, 4, { "3", "15" } }, list), std::nullopt);
}

TEST(RephraseGuardTest, presenceOfAFactInAReading)
{
    Reading source = read("Wir treffen uns um drei Uhr mit 3 Kollegen.", true);
    // ASSERT, because the references below would point past the end if a fact were missing.
    ASSERT_EQ(source.facts.size(), 2u);
    const Fact& time = source.facts[0];
    const Fact& three = source.facts[1];
    struct Case {
        std::string_view rewrite;
        bool time;
        bool three;
    };
    // The source is passed along because its times count too. "15 Uhr" can also be read as 3, but
    // the take already had one time like that, so a single time in the rewrite doesn't also cover
    // the 3 colleagues. A second one does.
    const Case cases[] = {
        { "Wir treffen uns um 15:00 Uhr mit drei Kollegen.", true, true },
        { "Wir treffen uns um 15 Uhr mit Kollegen.", true, false }, // one time, as the take had
        { "Um drei Uhr, also um 15 Uhr, mit Kollegen.", true, true }, // a second time reads as 3 as well
        { "Wir treffen uns um 3 mit Kollegen.", true, true },        // one shared key is enough for a time
        { "Wir treffen uns mit Kollegen.", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rewrite);
        Reading rewrite = read(c.rewrite, true);
        EXPECT_EQ(rewrite.has(time, source), c.time);
        EXPECT_EQ(rewrite.has(three, source), c.three);
    }

    Reading phrased = read("Wir sind zu dritt, also drei.", true);
    // Has no keys, so only its wording can be found. An empty set of keys must not pass as "all
    // found", which the next line checks.
    Fact seventy { Kind::numberWord, "seventy to three", {}, { "seventy to three" } };
    EXPECT_FALSE(phrased.has(seventy, source));
    EXPECT_TRUE(read("it was seventy to three", false).has(seventy, source));

    // A reading made by hand, without an index, searches its line.
    Reading plain;
    plain.line = " herrn beckers team ";
    // The text only says "beckers", so the second phrase is the one that matches.
    EXPECT_TRUE(plain.has({ Kind::name, "Becker", {}, { "becker", "beckers" } }, source));
    // "beck" is part of "beckers" but no word of its own, and a search by whole words has to
    // reject it.
    EXPECT_FALSE(plain.has({ Kind::name, "Beck", {}, { "beck", "becks" } }, source));
}

TEST(RephraseGuardTest, phraseIndexFindsWholeWordsOnly)
{
    // "a b" occurs twice with different words after it, so finding "a b d" takes more than
    // following the first "a b".
    PhraseIndex index(" a b c a b d ");
    for (std::string_view phrase : { "a", "a b", "b c a", "a b d", "d", "a b c a b d" })
        EXPECT_TRUE(index.contains(phrase)) << phrase;
    // The index must agree with a search for the phrase with a space on each side. Hence "a  b"
    // with two spaces fails, and so does the empty phrase, as this line has no two spaces in a
    // row.
    for (std::string_view phrase : { "", "e", "b a", "a b c d", "a  b", "c a b c" })
        EXPECT_FALSE(index.contains(phrase)) << phrase;
    // Here two spaces do stand side by side, so the empty phrase is found.
    EXPECT_TRUE(PhraseIndex("  ").contains(""));
}

TEST(RephraseGuardTest, everySampleAgainstItselfGivesNoVerdict)
{
    // Holds views, not copies: the literals and the tables' texts outlive the test.
    std::vector<std::string_view> samples = {
        "Hallo Frau Dr. Weber, passt der Termin am 12. März um zwei Uhr dreißig? Das Angebot liegt bei 3.200 Euro.",
        "Hi Sarah, Tomas's price stays at 12,400 euros until May, and we meet at half past three on Thursday. I "
        "think one of us may join.",
        "Okay, so the app crashed three times. Next week we fix it.",
        "Hallo,\n\ndanke für die Unterlagen.\n\nViele Grüße\n[Ihr Name]",
        "We pay €3,200 for it.",
        "Wir treffen Herrn Becker und Frau Dr. Weber im Meeting mit Anna.",
        "Sehr geehrter Herr Müller,",
        "I think one of us may join.",
        "until May, and",
        "Ruf 0176 12 34 56 an.",
        "Ruf 0176 56 34 12 an.",
        "Send it by tomorrow.",
        "Send it by Friday.",
        "zwei\ndrei",
    };
    // The tables differ in length and thus in type; spans give them one type to loop over.
    for (std::span<const KeptCase> table : { std::span<const KeptCase>(kForms), std::span<const KeptCase>(kCounting),
             std::span<const KeptCase>(kDigitGroups), std::span<const KeptCase>(kNoNumberOrDate),
             std::span<const KeptCase>(kNames), std::span<const KeptCase>(kGermanTakeCases) }) {
        // Both sides of a row are samples, since a rewrite must also agree with itself.
        for (const auto& c : table) {
            samples.push_back(c.spoken);
            samples.push_back(c.rewrite);
        }
    }
    for (auto sample : samples) {
        // Comparing a text with itself can neither drop nor add a fact, in any style. That
        // includes texts whose runs can't be read, such as kHundreds.
        for (RephraseStyle style : kRephraseStyles)
            EXPECT_EQ(verdict(sample, sample, style), std::nullopt) << sample;
    }
}

TEST(RephraseGuardTest, badInputGetsAnAnswer)
{
    // Far more digits than an int64_t holds, in a single word.
    std::string digits(5000, '7');
    // Hides the function words() within this test. It becomes 2000 separate digits that form one
    // long run.
    std::string words;
    for (int n = 0; n < 2000; ++n)
        words += "9 ";
    // Covers empty text, bare punctuation, brackets that never close or never open, bytes that are
    // no valid UTF-8, a sequence cut off in the middle, and titles without a name. The views point
    // into digits and words, so neither string may change from here on.
    const std::string_view texts[] = { "", "...", "— ! ?", "[Name", "[a\nb\nc", "]]][[[", "\xff\xfe\xc3", "Gr\xc3\xbc\xc3",
        "\xe2\x80\x99s", "'s", digits, words, "Mr", "Mr S.", "hundred hundred hundred hundred hundred hundred hundred "
                                                          "hundred hundred hundred thousand" };
    for (auto a : texts) {
        for (auto b : texts) {
            // For two different texts the call only has to return; its answer is checked just
            // where both are equal.
            auto answer = verdict(a, b, RephraseStyle::rephrase);
            // Compares the contents of the views, not their addresses.
            if (a == b) {
                EXPECT_EQ(answer, std::nullopt) << a;
            }
        }
    }
    // The number is reported whole, with all 5000 digits.
    EXPECT_EQ(kept(digits, "", RephraseStyle::rephrase), Texts { digits });
    // The unclosed placeholder yields no name, and "Becker" at the start of a text without a title
    // isn't one either.
    EXPECT_EQ(kept("[Ihr Name", "Becker", RephraseStyle::rephrase), Texts {});
}

TEST(RephraseGuardTest, decomposedLettersReadAsComposedOnes)
{
    // "fünfundzwanzig" and "März" with a combining diaeresis.
    EXPECT_EQ(kept("Es sind fu\xcc\x88nfundzwanzig.", "Es sind 25.", RephraseStyle::rephrase), Texts {});
    // Both spellings must give the same month, or "März" would be dropped and added at once.
    EXPECT_EQ(kept("Am 3. Ma\xcc\x88rz.", "Am 3. März.", RephraseStyle::rephrase), Texts {});
}

TEST(RephraseGuardTest, tablesAreSafeOnConcurrentFirstUse)
{
    std::vector<std::thread> threads;
    // Sized up front, so that no element moves while the threads write. Each thread has its own
    // element and n is captured by value, so the results need no lock.
    std::vector<Texts> results(8);
    for (size_t n = 0; n < results.size(); ++n)
        threads.emplace_back([&results, n] { results[n] = kept(kGermanTake, "", RephraseStyle::rephrase); });
    // All joins come before the first read of results. A std::thread destroyed while still
    // joinable would end the whole program.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, (Texts { "Donnerstag", "Becker", "halb drei" }));
}

} // namespace
} // namespace velmot
