/*
 * Follows a number from its words to the keys by which two spellings are compared. value() reads
 * one word, run() collects the neighbouring words that form one number or time, and readings()
 * turns such a run into keys. cardinal() and clock() do the arithmetic for spoken numbers and
 * times of day, while key() handles a number written in digits. Keys are strings of digits, so
 * "half past two" and "14:30" meet at "1430". The tables keep to a fixed distinction: an empty
 * result means nothing was stated, and nullopt from cardinal() or readings() means the value
 * doesn't fit.
 */
#include "velmot/text/RephraseGuardInternal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmot {
namespace {

using namespace RephraseGuard;
using Texts = std::vector<std::string>;

TEST(RephraseGuardNumbersTest, valueOfOneWord)
{
    struct Case {
        std::string word;
        std::optional<int64_t> value;
    };
    // Words must arrive in lower case ("Zwei" has no value), and "ein" is left out because it is
    // also an article. Compounds are added up, 5 + 20 for "fünfundzwanzig", also when the umlaut
    // is a combining mark. Digits are accepted over the full int64_t range; one beyond either a
    // limit or 3000 digits gives nullopt, not a wrapped value. Separators as in "12,000" are not
    // handled here but by key().
    const Case cases[] = {
        { "zwo", 2 }, { "eins", 1 }, { "ein", std::nullopt }, { "twenty-one", 21 }, { "einundzwanzig", 21 },
        { "fünfundzwanzig", 25 }, { "fu\xcc\x88nfundzwanzig", 25 }, { "tausendundeins", 1001 }, { "one-hundred", 101 },
        { "forty-five", 45 }, { "hundertundeins", std::nullopt }, { "zweihundert", std::nullopt },
        { "einmal", std::nullopt }, { "007", 7 }, { "3:30", std::nullopt }, { "12,000", std::nullopt },
        { "+", std::nullopt }, { "", std::nullopt }, { "-5", -5 }, { "+5", 5 }, { "twenty--one", std::nullopt },
        { "und", std::nullopt }, { "9223372036854775807", std::numeric_limits<int64_t>::max() },
        { "9223372036854775808", std::nullopt }, { "-9223372036854775808", std::numeric_limits<int64_t>::min() },
        { std::string(3000, '1'), std::nullopt }, { "Zwei", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(value(c.word), c.value);
    }
}

TEST(RephraseGuardNumbersTest, runOfOneSpokenNumberOrTime)
{
    struct Case {
        std::string_view text;
        size_t start;
        Texts run;
    };
    // The start is a word index, and the run comes back in lower case without punctuation. A
    // comma, a full stop or a new line ends it, so "3, 3 pm" gives two runs of one "3" each. A
    // link such as "nach" joins only when a number word stands before it and a number follows:
    // "fünf nach halb drei" stops after "fünf", because "halb" is no number. Starts at or past the
    // end give an empty run.
    const Case cases[] = {
        { "We meet at 2:30, so half past two.", 5, { "half", "past", "two" } },
        { "We meet at 2:30, so half past two.", 3, {} },
        { "Treffen um fünf nach halb drei.", 2, { "fünf" } },
        { "Treffen um fünf nach halb drei.", 3, {} }, // a link cannot begin a run
        { "Treffen um fünf nach halb drei.", 4, { "halb", "drei" } },
        { "Let's meet at 3, 3 pm.", 3, { "3" } },
        { "Let's meet at 3, 3 pm.", 4, { "3" } },
        { "Wir treffen uns um 3, 3 Uhr.", 5, { "3", "uhr" } },
        { "Das dürfen wir nicht außer Acht lassen.", 5, {} },
        { "zwei\ndrei", 0, { "zwei" } },
        { "Zehn Leute. Zwei Tage", 0, { "zehn" } },
        { "viertel nach drei", 0, { "viertel", "nach", "drei" } },
        { "quarter to four", 0, { "quarter", "to", "four" } },
        { "10 to 5", 0, { "10" } },                           // the run so far ends in digits
        { "ten to", 0, { "ten" } },                           // no word after the link
        { "ten to Acht", 0, { "ten" } },                      // the word after the link states no number
        { "ten to\nfive", 0, { "ten", "to" } },               // the next word is a number, but starts a line
        { "zwei uhr dreißig", 0, { "zwei", "uhr", "dreißig" } },
        { "0176 12 34 56 an", 0, { "0176", "12", "34", "56" } },
        { "one", 1, {} },
        { "one", 5, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.start));
        EXPECT_EQ(run(c.start, words(c.text)), c.run);
    }
}

TEST(RephraseGuardNumbersTest, cardinalComposesNumberWords)
{
    struct Case {
        std::vector<int64_t> values;
        std::optional<int64_t> result;
    };
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // Small values are added and scales multiply what was gathered so far: { 3, 100, 20, 1000 }
    // goes 3, 300, 320, 320000. A scale with nothing before it counts once, so { 100 } is 100. Ten
    // times 100 would be 10^20, above the int64_t limit of about 9.2 * 10^18, and has to give
    // nullopt. max / 999 checks the multiplication just past its limit, max and 1 the addition.
    const Case cases[] = {
        { { 20, 1 }, 21 }, { { 2, 100, 5 }, 205 }, { { 12, 1000 }, 12000 }, { { 1000 }, 1000 },
        { { 2, 1000, 3, 100, 4 }, 2304 }, { { 3, 100, 20, 1000 }, 320000 }, { { 100, 100 }, 10000 }, { { 2, 3 }, 5 },
        { { 100 }, 100 }, { { 1, 100 }, 100 }, { {}, 0 }, { std::vector<int64_t>(10, 100), std::nullopt },
        { { max, 1 }, std::nullopt }, { { max, 1000 }, std::nullopt }, { { max / 999, 1000 }, std::nullopt },
        { { max }, max }, { { 1000, max }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_EQ(cardinal(c.values), c.result);
    }
}

TEST(RephraseGuardNumbersTest, clockKeys)
{
    struct Case {
        int64_t hour;
        int64_t minute;
        Keys keys;
    };
    // A time gets a key for the 12-hour and one for the 24-hour reading, since speech seldom says
    // which is meant: 3:30 gives "330" and "1530". Zero minutes are dropped, so 15:00 gives "3"
    // and "15". Hours 0 and 12 share the single key "12". Anything outside 0 to 23 hours or 0 to
    // 59 minutes gives no key, the int64_t limits included.
    const Case cases[] = {
        { 3, 30, { "330", "1530" } }, { 15, 0, { "3", "15" } }, { 0, 0, { "12" } }, { 12, 0, { "12" } },
        { 12, 5, { "1205" } }, { 2, 50, { "250", "1450" } }, { 10, 0, { "10", "22" } }, { 23, 59, { "1159", "2359" } },
        { 24, 0, {} }, { 3, 60, {} }, { -1, 30, {} }, { 3, -1, {} },
        { std::numeric_limits<int64_t>::max(), 0, {} }, { std::numeric_limits<int64_t>::min(), 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        EXPECT_EQ(clock(c.hour, c.minute), c.keys);
    }
}

TEST(RephraseGuardNumbersTest, keyOfAWrittenNumber)
{
    struct Case {
        std::string written;
        std::string key;
    };
    // Trailing groups of two zeros go first, then everything but digits, then leading zeros:
    // "3.200,00" becomes "3.200" and then "3200". The three zeros of "12,000" are no such group
    // and stay. At least one digit remains, so "000" gives "0". The work is done on text, which is
    // why 200 digits come through unchanged.
    const Case cases[] = {
        { "3.200", "3200" }, { "12,000", "12000" }, { "12.000", "12000" }, { "14:30", "1430" }, { "10:00", "10" },
        { "15:00", "15" }, { "3.200,00", "3200" }, { "1:00:00", "1" }, { "1,000", "1000" }, { "0176", "176" },
        { "q3", "3" }, { "de89", "89" }, { "1,5", "15" }, { "000", "0" }, { ":00", "0" },
        { "15:00\xd9\xa3", "1500" }, // an Arabic-Indic digit after the zeros is a digit to the pattern
        { std::string(200, '9'), std::string(200, '9') }, { "0" + std::string(60, '1') + ".00", std::string(60, '1') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(key(c.written), c.key);
    }
}

TEST(RephraseGuardNumbersTest, readingsOfARun)
{
    struct Case {
        Texts run;
        std::optional<Keys> keys;
    };
    // A run can have several readings at once: "three thirty" is 3 + 30 = 33 and also 3:30. Groups
    // of digits are joined instead of added, so "2 3" is "23" where "zwei drei" is "5". German
    // counts towards the coming hour, English from the past one: "halb drei" is 2:30, "half three"
    // 3:30. Empty keys mean a run that makes no valid number or time, such as "seventy to three";
    // nullopt means that the arithmetic overflowed. Joined digits can't overflow, as they stay
    // text.
    const Case cases[] = {
        { { "twelve", "thousand" }, Keys { "12000" } },
        { { "twenty", "two" }, Keys { "22" } },
        { { "three", "thirty" }, Keys { "33", "330", "1530" } },
        { { "drei", "fünfzehn" }, Keys { "18", "315", "1515" } },
        { { "zwei", "drei" }, Keys { "5" } },
        { { "2", "3" }, Keys { "23" } },
        { { "3", "30" }, Keys { "330", "1530" } },
        { { "0176", "12", "34", "56" }, Keys { "176123456" } },
        { { "halb", "drei" }, Keys { "230", "1430" } },
        { { "viertel", "drei" }, Keys { "215", "1415" } },
        { { "dreiviertel", "drei" }, Keys { "245", "1445" } },
        { { "half", "three" }, Keys { "330", "1530" } },
        { { "viertel", "nach", "drei" }, Keys { "315", "1515" } },
        { { "zehn", "vor", "drei" }, Keys { "250", "1450" } },
        { { "half", "past", "two" }, Keys { "230", "1430" } },
        { { "quarter", "to", "four" }, Keys { "345", "1545" } },
        { { "drei", "uhr" }, Keys { "3", "15" } },
        { { "10", "uhr" }, Keys { "10", "22" } },
        { { "zwei", "uhr", "dreißig" }, Keys { "230", "1430" } },
        { { "three", "o'clock" }, Keys { "3", "15" } },
        { { "seventy", "to", "three" }, Keys {} },
        { { "uhr" }, Keys {} },
        { { "halb", "null" }, Keys {} }, // half past minus one o'clock is no time
        { std::vector<std::string>(10, "hundred"), std::nullopt },
        { { "9000000000000000000", "9000000000000000000" }, Keys { "90000000000000000009000000000000000000" } },
        { { "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred",
              "to", "three" },
            std::nullopt },
        { { "halb", "-9223372036854775808" }, std::nullopt },
        { { "zwei", "uhr", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred", "hundred",
              "hundred", "hundred" },
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.run));
        EXPECT_EQ(readings(c.run), c.keys);
    }
}

TEST(RephraseGuardNumbersTest, tablesOfTimeWords)
{
    // "viertel" stands here and among the minute words: it modifies an hour in "viertel drei"
    // (2:15) and counts minutes in "viertel nach drei" (3:15).
    EXPECT_EQ(modifiers(), (WordSet { "halb", "viertel", "dreiviertel", "uhr", "half", "quarter", "o'clock" }));
    // "nach" and "past" add the minutes to the hour, "vor" and "to" take them off: "zehn vor drei"
    // is 2:50.
    EXPECT_EQ(links(), (WordSet { "nach", "vor", "past", "to" }));
    EXPECT_EQ(minuteWords(), (WordValues { { "viertel", 15 }, { "quarter", 15 }, { "half", 30 } }));
}

} // namespace
} // namespace velmot
