#include "velmot/text/RephraseGuardInternal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmot {
namespace {

using namespace RephraseGuard;

// A word as the tests write it: its shown form and the flags that are set ("i" initial, "p" pause,
// "n" plain).
struct Expected {
    std::string shown;
    std::string flags;
};

std::vector<Expected> described(const std::vector<Word>& list)
{
    std::vector<Expected> out;
    for (const auto& w : list)
        out.push_back({ w.shown, std::string(w.initial ? "i" : "") + (w.pause ? "p" : "") + (w.plain ? "n" : "") });
    return out;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.shown == b.shown && a.flags == b.flags;
}

void PrintTo(const Expected& e, std::ostream* out)
{
    *out << e.shown << (e.flags.empty() ? "" : "/" + e.flags);
}

TEST(RephraseGuardWordsTest, wordsAndTheirFlags)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<Expected> words;
    };
    const Case cases[] = {
        { "titles do not end a sentence, a number does",
            "Hallo Frau Dr. Weber, passt der Termin am 12. März um zwei Uhr dreißig?",
            { { "Hallo", "i" }, { "Frau", "" }, { "Dr", "p" }, { "Weber", "p" }, { "passt", "" }, { "der", "" },
                { "Termin", "" }, { "am", "" }, { "12", "p" }, { "März", "i" }, { "um", "" }, { "zwei", "" },
                { "Uhr", "" }, { "dreißig", "p" } } },
        { "every line starts a sentence; a placeholder gives nothing",
            "Hi Tom,\n\nCould you send me the figures for Q3 by Friday?\n\nThanks,\n[Name]",
            { { "Hi", "i" }, { "Tom", "p" }, { "Could", "i" }, { "you", "" }, { "send", "" }, { "me", "" },
                { "the", "" }, { "figures", "" }, { "for", "" }, { "Q3", "" }, { "by", "" }, { "Friday", "p" },
                { "Thanks", "ip" } } },
        { "a placeholder of two pieces", "Hallo,\n\ndanke für die Unterlagen.\n\nViele Grüße\n[Ihr Name]",
            { { "Hallo", "ip" }, { "danke", "i" }, { "für", "" }, { "die", "" }, { "Unterlagen", "p" }, { "Viele", "i" },
                { "Grüße", "" } } },
        { "a placeholder across lines", "Gruß [Ihr\nName] Anna und\n[Firma\nGmbH\nBerlin] Tom",
            { { "Gruß", "i" }, { "Anna", "i" }, { "und", "" }, { "Tom", "i" } } },
        { "a placeholder closed in the same line goes on after it", "a [b c] d e",
            { { "a", "i" }, { "d", "" }, { "e", "" } } },
        { "edges trimmed, punctuation inside kept", "We pay €3,200 for it.",
            { { "We", "i" }, { "pay", "" }, { "3,200", "" }, { "for", "" }, { "it", "p" } } },
        { "possessives, with either apostrophe", "Let's meet at 3, 3 pm. Tomas’s car, TOM'S car",
            { { "Let", "i" }, { "meet", "" }, { "at", "" }, { "3", "p" }, { "3", "" }, { "pm", "p" }, { "Tomas", "i" },
                { "car", "p" }, { "TOM", "" }, { "car", "" } } },
        { "pieces of punctuation alone give nothing and end nothing", "Ja — und . dann 3 … Ende",
            { { "Ja", "i" }, { "und", "" }, { "dann", "" }, { "3", "" }, { "Ende", "" } } },
        { "a symbol at the end is no pause", "Es kostet 5€ oder 5%",
            { { "Es", "i" }, { "kostet", "" }, { "5", "" }, { "oder", "" }, { "5", "p" } } },
        { "sentence ends", "eins! zwei? drei: vier… fünf",
            { { "eins", "ip" }, { "zwei", "ip" }, { "drei", "ip" }, { "vier", "ip" }, { "fünf", "i" } } },
        { "Acht the noun", "Das dürfen wir nicht außer Acht lassen. Acht Leute, acht Tage",
            { { "Das", "i" }, { "dürfen", "" }, { "wir", "" }, { "nicht", "" }, { "außer", "" }, { "Acht", "n" },
                { "lassen", "p" }, { "Acht", "i" }, { "Leute", "p" }, { "acht", "" }, { "Tage", "" } } },
        { "idioms whatever their case", "Tausend Dank, unter vier Augen, keine zehn Pferde",
            { { "Tausend", "in" }, { "Dank", "p" }, { "unter", "" }, { "vier", "n" }, { "Augen", "p" }, { "keine", "" },
                { "zehn", "n" }, { "Pferde", "" } } },
        { "an idiom cut off at the end of the text", "keine zehn", { { "keine", "i" }, { "zehn", "" } } },
        { "line breaks of every kind", "a\r\nb\u2028c\u0085d\u000be",
            { { "a", "i" }, { "b", "i" }, { "c", "i" }, { "d", "i" }, { "e", "i" } } },
        { "empty", "", {} },
        { "only punctuation", " ... !!! — ", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(described(words(c.text)), c.words);
    }
}

TEST(RephraseGuardWordsTest, textIsLowerCasedAndComposed)
{
    auto list = words("GROSSE Straße MÄRZ Ma\xcc\x88rz \xc4\xb0stanbul");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].text, "grosse");
    EXPECT_EQ(list[1].text, "straße");
    EXPECT_EQ(list[2].text, "märz");
    EXPECT_EQ(list[3].text, "märz");                 // decomposed in the text, composed in the word
    EXPECT_EQ(list[4].text, "i\xcc\x87stanbul");      // the full lower-case mapping of "İ"
}

TEST(RephraseGuardWordsTest, invalidTextReadsWithReplacementCharacters)
{
    auto list = words("Gr\xc3\xbc\xc3 \xff\xfe abc");
    ASSERT_EQ(list.size(), 2u); // the lone bytes become U+FFFD, a symbol, trimmed away
    EXPECT_EQ(list[0].shown, "Grü");
    EXPECT_EQ(list[1].shown, "abc");
}

TEST(RephraseGuardWordsTest, languageByMarkerWords)
{
    struct Case {
        std::string_view text;
        bool german;
    };
    const Case cases[] = {
        { "Wir sind twenty two people.", true },
        { "", false },
        { "Treffen um viertel nach drei.", false }, // no marks at all: a tie
        { "die und the", true },
        { "der die the and we", false },           // two against three
        { "der die the", true },                   // two against one
        { "der the", false },                      // a tie
        { "DIE Und", true },
        { "I'm in", false },                       // the apostrophe ends a token: "i" counts for English
        { "f\xc3\xbcr f\x75\xcc\x88r the", true }, // "für" composed and decomposed
        { "derdie", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isGerman(c.text), c.german);
    }
}

TEST(RephraseGuardWordsTest, tablesHoldWhatTheGuardReads)
{
    EXPECT_EQ(numbers().size(), 61u);
    EXPECT_EQ(numbers().at("dreißig"), 30);
    EXPECT_EQ(numbers().at("zwo"), 2);
    EXPECT_EQ(numbers().at("neunzehn"), 19);
    EXPECT_EQ(numbers().at("nineteen"), 19);
    EXPECT_EQ(numbers().at("null"), 0);
    EXPECT_FALSE(numbers().contains("ein"));
    EXPECT_EQ(titles().size(), 7u);
    EXPECT_EQ(idioms().size(), 7u);
    EXPECT_EQ(germanMarks().size(), 23u);
    EXPECT_EQ(englishMarks().size(), 18u);
}

} // namespace
} // namespace velmot
