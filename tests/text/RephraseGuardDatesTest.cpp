/*
 * Pins how single words are read as dates, as names of people and as labels in front of a number.
 * The helpers split a text with words() and ask date() or isName() about each word, so a row shows
 * the verdict for a word in its sentence. Position matters as much as spelling: capitals, sentence
 * starts, pauses and a preceding title all change the answer. The last test fixes the sizes of the
 * word tables behind these rules.
 */
#include "velmot/text/RephraseGuardInternal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmot {
namespace {

using namespace RephraseGuard;

// Per word of the text, its date index, or -1.
std::vector<int> datesOf(std::string_view text)
{
    // One entry per word, so the position in the result is the position in the text.
    std::vector<int> found;
    for (const auto& word : words(text))
        found.push_back(date(word).value_or(-1));
    return found;
}

std::vector<std::string> namesOf(std::string_view text, bool german)
{
    std::vector<std::string> found;
    auto list = words(text);
    // isName() gets the index and the whole list because the neighbours count: "Becker" is a name
    // in German only through the "Herrn" before it.
    for (size_t i = 0; i < list.size(); ++i) {
        if (isName(i, list, german))
            found.push_back(list[i].shown);
    }
    return found;
}

TEST(RephraseGuardDatesTest, weekdaysAndMonths)
{
    struct Case {
        std::string_view text;
        std::vector<int> dates;
    };
    // Indexes 0 to 6 run from Monday to Sunday, 7 to 18 from January to December, so "Friday" is 4
    // and "May" is 7 + 4 = 11. Ambiguous words need a capital inside a sentence: "May we come?"
    // and "Sun" after the question mark give -1, but "or Sun" gives 6. Compounds count by their
    // ending: "Montagmorgen" is still Monday, while "Sonntagskleid" is no date.
    const Case cases[] = {
        { "Can you send it by Friday?", { -1, -1, -1, -1, -1, 4 } },
        { "Send it by tomorrow.", { -1, -1, -1, -1 } },
        { "Wir sehen uns am Montag.", { -1, -1, -1, -1, 0 } },
        { "Wir sehen uns bei der Montage.", { -1, -1, -1, -1, -1, -1 } },
        { "Wir sehen uns am Montagmorgen.", { -1, -1, -1, -1, 0 } },
        { "Sie trägt ihr Sonntagskleid.", { -1, -1, -1, -1 } },
        { "Meet at 3:45 on Thu.", { -1, -1, -1, -1, 3 } },
        { "on Thursday", { -1, 3 } },
        { "until May, and", { -1, 11, -1 } },
        { "I think one of us may join.", { -1, -1, -1, -1, -1, -1, -1 } },
        { "May we come? Sun and sun, Wed or Sun", { -1, -1, -1, -1, -1, -1, 2, -1, 6 } },
        { "mai märz thu mais märzen", { 11, 9, 3, -1, -1 } }, // "mai" starts the text, but is not ambiguous
        { "Sonntagsfrühstück montags Januars Septembers freitagabend", { 6, 0, 7, 15, 4 } },
        { "Oktoberfest Augustin Augustus augusta August", { -1, -1, -1, -1, 14 } },
        { "Jänner Ja\xcc\x88nner JÄNNERS", { 7, 7, 7 } },
        { "Montagsmaler sonntagskind", { -1, -1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(datesOf(c.text), c.dates);
    }
}

TEST(RephraseGuardDatesTest, namesOfPeople)
{
    struct Case {
        std::string_view text;
        bool german;
        std::vector<std::string> names;
    };
    // With english rules a capitalised word inside a sentence is a name unless it is a known
    // exception. In German all nouns have capitals, so a title must come first: "Anna" is skipped
    // there, and "Frau Dr. Weber" yields "Weber" because the second title is stepped over.
    const Case cases[] = {
        { "Hi Sarah, Tomas's price stays at 12,400 euros until May", false, { "Sarah", "Tomas", "May" } },
        { "Okay, so the app crashed three times. Next week we fix it.", false, {} },
        { "Thanks for the slides, Tom.", false, { "Tom" } },
        { "So I said, I'm sure I'll come, Okay?", false, {} },
        { "Wir treffen Herrn Becker und Frau Dr. Weber im Meeting mit Anna.", true, { "Becker", "Weber" } },
        { "Sehr geehrter Herr Müller,", true, { "Müller" } },
        { "Herrn Becker. Mr Smith, Mr. Jones", false, { "Becker", "Smith", "Jones" } },
        { "Ask Mr about it", false, {} },              // a title is no name
        { "thanks Regards Cheers Wishes OK Bob", false, { "Bob" } },
        { "Wir sehen Anna und Ärger", false, { "Anna", "Ärger" } }, // English rules for a German text
        { "Frau becker", true, {} },                    // not capitalised
        { "Bob and \xc3\x89mile", false, { "Émile" } }, // Bob starts the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(namesOf(c.text, c.german), c.names);
    }
    // "May" above is a name by these rules; the reader asks date() first and takes it for the month.
    EXPECT_FALSE(isName(7, words("a b"), false));
}

TEST(RephraseGuardDatesTest, labelsBeforeNumbers)
{
    auto list = words("Wir buchen Zimmer 3, 3 Personen. Raum May Drei Montag Raum, Raum");
    std::vector<bool> labels;
    // Runs one step beyond the list on both sides, hence the signed index. The result for word i
    // sits at position i + 1: 12 words give 14 entries.
    for (int64_t i = -1; i <= static_cast<int64_t>(list.size()); ++i)
        labels.push_back(isLabel(i, list));
    // A label is a capitalised word inside a sentence with no pause after it, and neither a date
    // nor a number. "Zimmer" passes, and so does the last "Raum"; the "Raum" before it fails only
    // because of its comma.
    const std::vector<bool> expected {
        false,                             // before the list
        false, false, true, false, false,  // Wir buchen Zimmer 3, 3
        false,                             // Personen. (a pause)
        false,                             // Raum (starts a sentence)
        false, false, false,               // May Drei Montag: a date, a value, a date
        false,                             // Raum, (a pause)
        true,                              // Raum
        false,                             // past the list
    };
    EXPECT_EQ(labels, expected);
}

TEST(RephraseGuardDatesTest, tablesOfDatesAndNames)
{
    EXPECT_EQ(dates().size(), 61u);
    // One counter for each of the 7 weekdays and 12 months.
    std::vector<int> perGroup(19, 0);
    // at() throws for an index outside 0 to 18; a negative one turns into a huge size_t and is
    // caught as well.
    for (const auto& [word, index] : dates())
        ++perGroup.at(static_cast<size_t>(index));
    // Counts the spellings per date, and they add up to the 61 above: 25 for weekdays and 36 for
    // months. Adding a spelling to the table means changing both numbers.
    EXPECT_EQ(perGroup, (std::vector<int> { 3, 4, 3, 5, 3, 4, 3, 4, 3, 4, 2, 2, 3, 3, 2, 3, 4, 2, 4 }));
    EXPECT_EQ(ambiguous().size(), 7u);
    EXPECT_EQ(notDates().size(), 12u);
    EXPECT_EQ(notNames().size(), 6u);
}

} // namespace
} // namespace velmot
