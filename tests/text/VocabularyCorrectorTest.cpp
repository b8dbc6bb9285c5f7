/*
 * Checks how a vocabulary file is parsed and how the words of a take are replaced by its terms.
 * The correction tests parse a short vocabulary, run inputs through correct() and compare the
 * whole output, so text that must stay is checked along with text that must change; tables of
 * plain cases share expectCorrections. Near misses get a second check: byPlainWalk finds the
 * answer by a direct search over the terms, with charactersOf and withinOneEdit beneath it, and
 * the corrector must agree on a large generated word list. The last test uses files in a temporary
 * home to cover locations, encodings and read failures.
 */
#include "velmot/text/VocabularyCorrector.hpp"

#include "FileHelpers.hpp"
#include "Repeated.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"

#include <cerrno>
#include <set>
#include <span>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::literals;

// The aliases "a dell" and "Ed L" have two words, which is what raises maxWords() to 2. EDEL has
// exactly four letters, so it falls under the stricter near-miss rule; Moltgraph and Canton are
// long enough to escape it.
constexpr std::string_view kExample = "EDEL: edel, edle, edl, a dell, Adele, adl, adle, Ed L\n"
                                      "Moltgraph: moltgraph, multgraph, multcraft\n"
                                      "Canton\n";

// New York is the beginning of New York Times, so the two compete for the same words and the
// longer must win.
constexpr std::string_view kPhrases = "New York\nNew York Times: the times\nWi-Fi\nNode.js\n";

struct CorrectionCase {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
};

// Parses the vocabulary once and runs all cases through the same corrector, so a case must not
// depend on the ones before it. A vocabulary without terms ends this helper at the ASSERT, which
// returns from here and not from the calling test; callers therefore make this their last
// statement.
void expectCorrections(std::string_view vocabulary, std::span<const CorrectionCase> cases)
{
    auto corrector = VocabularyCorrector::parse(vocabulary);
    ASSERT_TRUE(corrector);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corrector->correct(c.input), c.expected);
    }
}

TEST(VocabularyCorrectorTest, grammarOfTheFile)
{
    using Lines = std::vector<VocabularyLine>;
    struct Row {
        std::string_view name;
        std::string_view text;
        Lines expected;
    };
    const Row rows[] = {
        { "term with aliases", "Moltgraph: moltgraph, multgraph, multcraft",
            { { "Moltgraph", { "moltgraph", "multgraph", "multcraft" } } } },
        { "bare term", "  Canton\t", { { "Canton", {} } } },
        { "comments and blank lines", "# names\n\n   # indented comment\nCanton\n\n", { { "Canton", {} } } },
        { "hash later in the line", "C#: see sharp", { { "C#", { "see sharp" } } } },
        { "empty and blank aliases dropped", "EDEL: , edel,, ed l ,  ,", { { "EDEL", { "edel", "ed l" } } } },
        { "splits at the first colon only", "Ratio: 16:9, sixteen nine", { { "Ratio", { "16:9", "sixteen nine" } } } },
        { "empty term drops the line", ": orphan, alias\n  : x\nKept", { { "Kept", {} } } },
        { "every kind of line break", "A\r\nB\rC\vD\fE\u0085F\u2028G\u2029H",
            { { "A", {} }, { "B", {} }, { "C", {} }, { "D", {} }, { "E", {} }, { "F", {} }, { "G", {} }, { "H", {} } } },
        { "no-break space trimmed", "\u00A0Café\u00A0: cafe", { { "Café", { "cafe" } } } },
        { "only comments", "# nothing\n#: here\n", {} },
        { "invisible marks before a term on any line", "\uFEFFA\n\u200BB: b\n \uFEFF\u200B C\n\u200B# note\nD\u200BE",
            { { "A", {} }, { "B", { "b" } }, { "C", {} }, { "D\u200BE", {} } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both entry points must agree on what a line with a term is. termCount counts terms and
        // not aliases: the Moltgraph row, with three aliases, gives 1, and the rows made only of
        // comments give 0.
        EXPECT_EQ(VocabularyCorrector::lines(row.text), row.expected);
        EXPECT_EQ(VocabularyCorrector::termCount(row.text), row.expected.size());
    }
}

TEST(VocabularyCorrectorTest, normalForms)
{
    // normalize joins everything into one run of lower-case letters, so "Velloria Group" becomes
    // "velloriagroup". normalizedPhrase keeps the word breaks as single spaces, so "Node.js"
    // becomes "nodejs" by the first and "node js" by the second. A change to one must leave this
    // difference intact, since a term of several words can be matched by either form.
    EXPECT_EQ(VocabularyCorrector::normalize("Wi-Fi"), "wifi");
    EXPECT_EQ(VocabularyCorrector::normalize("it's"), "its");
    EXPECT_EQ(VocabularyCorrector::normalize("Node.js"), "nodejs");
    EXPECT_EQ(VocabularyCorrector::normalize("Velloria Group"), "velloriagroup");
    // The accent written as a separate mark and the composed letter must give the same form, or a
    // take and a file that encode é differently would not match.
    EXPECT_EQ(VocabularyCorrector::normalize("Cafe\u0301"), VocabularyCorrector::normalize("Café"));
    EXPECT_EQ(VocabularyCorrector::normalizedPhrase("New York Times"), "new york times");
    EXPECT_EQ(VocabularyCorrector::normalizedPhrase("Node.js"), "node js");
    EXPECT_EQ(VocabularyCorrector::normalizedPhrase(" -- ' "), "");
}

TEST(VocabularyCorrectorTest, exampleFileLoadsItsTermsInOrder)
{
    auto corrector = VocabularyCorrector::parse(kExample);
    ASSERT_TRUE(corrector);
    ASSERT_EQ(corrector->terms().size(), 3u);
    EXPECT_EQ(corrector->terms()[0].text, "EDEL");
    EXPECT_EQ(corrector->terms()[1].text, "Moltgraph");
    EXPECT_EQ(corrector->terms()[2].text, "Canton");
    EXPECT_EQ(corrector->terms()[2].normalized, "canton");
    // The width counts aliases too: all three terms are single words, and the 2 comes from "a
    // dell" and "Ed L".
    EXPECT_EQ(corrector->maxWords(), 2u);
}

TEST(VocabularyCorrectorTest, aliasesAndNearMisses)
{
    // Near misses are measured against terms and never against aliases: "multcraff" is one letter
    // from the alias multcraft but several from Moltgraph, so it stays. "edal" differs from EDEL
    // in its third letter and is corrected, while "edek" differs in the last and is kept. "cintun"
    // needs two substitutions to reach Canton, one more than is allowed.
    const CorrectionCase cases[] = {
        { "alias", "talk to adl about it", "talk to EDEL about it" },
        { "alias at the start", "adle shipped it", "EDEL shipped it" },
        { "two-word alias", "ask Ed L next", "ask EDEL next" },
        { "one- and two-word aliases", "edle and a dell", "EDEL and EDEL" },
        { "term and alias", "open Moltgraph and the multcraft graph", "open Moltgraph and the Moltgraph graph" },
        { "alias mid-sentence", "the multgraph view", "the Moltgraph view" },
        { "one substitution", "cantun later", "Canton later" },
        { "substitution and a dropped last letter", "cantun and moltgrap", "Canton and Moltgraph" },
        { "neighbours swapped", "catnon", "Canton" },
        { "one letter too many", "canthon", "Canton" },
        { "first letter differs", "the idle token", "the idle token" },
        { "first letter differs beside the term", "kanton", "kanton" },
        { "four letters need the same last letter", "edal edek", "EDEL edek" },
        { "two edits", "cintun later", "cintun later" },
        { "aliases are not near-missed", "multcraff", "multcraff" },
        { "punctuation kept around", "(adl), cantun!", "(EDEL), Canton!" },
        { "nothing to do", "", "" },
    };
    expectCorrections(kExample, cases);
}

TEST(VocabularyCorrectorTest, longestSpanWins)
{
    // A match replaces the text from the start of its first word to the end of its last, so the
    // comma in "New, York times" disappears with the words around it. Text outside the match is
    // copied as it stands.
    const CorrectionCase cases[] = {
        { "three words over two", "I read the new york times today", "I read the New York Times today" },
        { "two words", "flying to new york city", "flying to New York city" },
        { "two-word alias", "subscribe to the times", "subscribe to New York Times" },
        { "hyphenated word", "the wi-fi is down", "the Wi-Fi is down" },
        { "dotted term is two words", "written in node.js", "written in Node.js" },
        { "half a term stays", "york without new remains york", "york without new remains york" },
        { "whatever lies between the words goes", "the New, York times", "the New York Times" },
    };
    expectCorrections(kPhrases, cases);
}

// A long alias is found whole, and a take that only begins it keeps its words.
TEST(VocabularyCorrectorTest, longAliasIsLookedUpWordByWord)
{
    // Builds "w0 w1 ... w999", a thousand distinct words. Its first two are also the alias of
    // Short, so a failed long match has a shorter one to fall back on.
    std::string alias;
    for (int i = 0; i < 1000; ++i)
        alias += (i > 0 ? " w" : "w") + std::to_string(i);
    auto corrector = VocabularyCorrector::parse("Long: " + alias + "\nShort: w0 w1\n");
    ASSERT_TRUE(corrector);
    EXPECT_EQ(corrector->maxWords(), 1000u);

    EXPECT_EQ(corrector->correct("say " + alias + " now"), "say Long now");
    // Cutting off w999 leaves 999 words that begin the long alias without completing it. The
    // search must fall back to "w0 w1" and then leave w2 to w998 exactly as they were, with none
    // of the words read ahead lost.
    auto upToLast = alias.substr(0, alias.rfind(' '));
    EXPECT_EQ(corrector->correct(upToLast), "Short" + upToLast.substr(std::string("w0 w1").size()));
    std::string repeated;
    for (int i = 0; i < 1500; ++i)
        repeated += "w0 ";
    // Each of the 1500 words could begin either alias, yet "w0 w0" continues neither. The trailing
    // space must survive as well, since the whole string is compared.
    EXPECT_EQ(corrector->correct(repeated), repeated);
    std::string words;
    for (int i = 0; i < 1500; ++i)
        words += "x" + std::to_string(i) + " ";
    EXPECT_EQ(corrector->correct(words), words);
}

TEST(VocabularyCorrectorTest, mapAndFuzzyDetails)
{
    // The two kinds of match settle ties in opposite ways. An exact phrase goes to the later line:
    // "bar" is an alias of Foo and of Baz, and Baz wins. A near miss goes to the earlier line:
    // "cantom" is one letter from both Cantor and Canton, and Cantor stands first. "ølbert" may
    // differ from Ølberg in its last letter because both have more than four.
    const CorrectionCase cases[] = {
        { "later entry for the same phrase wins", "bar", "Baz" },
        { "one word stands for a term of several words", "velloriagroup called", "Velloria Group called" },
        { "curly apostrophe is part of a word", "it’s done", "Itsy done" },
        { "either apostrophe", "it's done", "Itsy done" },
        { "first near miss in file order wins", "cantom", "Cantor" },
        { "near miss of a term beginning with a non-ASCII letter", "ølbert", "Ølberg" },
    };
    // The order of these lines is part of the test: Foo must come before Baz, and Cantor before
    // Canton.
    expectCorrections("Foo: bar\nBaz: bar\nVelloria Group\nItsy: it’s\nCantor\nCanton\nØlberg\n", cases);
}

// A word holds its combining marks: a term that ends in a vowel sign or an accent written apart is
// matched whole, and typed once, not with its last mark twice.
TEST(VocabularyCorrectorTest, wordsKeepTheirMarks)
{
    // The replacement is the term as the file spells it, which is why a composed "Zoë" comes out
    // with its mark written apart. In the last case the space separates the mark from "Zoe", so
    // that word is not the term and is left alone.
    const CorrectionCase cases[] = {
        { "Hindi term said as written", "नमस्ते दोस्तों", "नमस्ते दोस्तों" },
        { "Hindi term ending in a vowel sign", "हिन्दी में बोलो", "हिन्दी में बोलो" },
        { "Hindi alias with its own signs", "हिंदी में", "हिन्दी में" },
        { "Thai term said as written", "สวัสดี ครับ", "สวัสดี ครับ" },
        { "decomposed Latin term said as written", "Zoe\u0308 called", "Zoe\u0308 called" },
        { "composed in the take, typed as the file writes it", "Zoë called", "Zoe\u0308 called" },
        { "a mark after a space belongs to no earlier word", "Zoe \u0308x", "Zoe \u0308x" },
    };
    expectCorrections("नमस्ते\nहिन्दी: हिंदी\nสวัสดี\nZoe\u0308\n", cases);
}

// A word with a long run of marks, as only a model would send it, is read by its canonical form
// like any other: its marks in another order are the same word, and one letter off is a near miss.
TEST(VocabularyCorrectorTest, aLongRunOfMarksIsReadByItsCanonicalForm)
{
    using test::repeated;
    // Canonical order puts U+0316, a mark below the letter, before U+0301, a mark above it. The
    // term already has its 80 marks in that order; the input alternates the two kinds, so the two
    // spellings are equal only after the marks have been sorted.
    const std::string term = "Ma" + repeated("\u0316", 40) + repeated("\u0301", 40) + "rkus";
    const std::string marks = repeated("\u0301\u0316", 40);
    struct Row {
        std::string_view name;
        std::string input;
        std::string expected;
    };
    const Row rows[] = {
        { "marks in another order", "ma" + marks + "rkus called", term + " called" },
        { "one letter off", "hi ma" + marks + "rkos", "hi " + term },
        { "a word unlike the term", "a" + marks + " x", "a" + marks + " x" },
    };
    auto corrector = VocabularyCorrector::parse(term + "\n");
    ASSERT_TRUE(corrector);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(corrector->correct(row.input), row.expected);
    }
}

// The characters of a normal form, as the corrector counts them.
std::vector<std::string> charactersOf(std::string_view text)
{
    // The bounds are offsets that include both ends of the text, so n characters come with n + 1
    // bounds and each neighbouring pair encloses one. The condition i + 1 < size() also copes with
    // an empty list, where size() - 1 would wrap around.
    auto bounds = unicode::characterBounds(text);
    std::vector<std::string> characters;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        characters.emplace_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return characters;
}

// Within one edit, by the forms with one character left out: one left out of either is the
// other (an insertion), both with the same one left out agree (a substitution), or two neighbours
// swapped give the other.
bool withinOneEdit(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // Takes its list by value, so the caller's characters stay untouched and each position can be
    // tried on a fresh copy.
    auto without = [](std::vector<std::string> characters, size_t at) {
        characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(at));
        return characters;
    };
    if (a == b)
        return true;
    // Runs to the longer length so that a surplus last character is tried too. "canthon" without
    // its fifth letter is "canton"; "cantun" and "canton" both become "cantn" without their fifth;
    // "catnon" with its third and fourth swapped is "canton".
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if ((i < a.size() && without(a, i) == b) || (i < b.size() && without(b, i) == a))
            return true;
        if (a.size() == b.size() && without(a, i) == without(b, i))
            return true;
        if (i + 1 < a.size()) {
            auto swapped = a;
            std::swap(swapped[i], swapped[i + 1]);
            if (swapped == b)
                return true;
        }
    }
    return false;
}

// What one word becomes by the plain walk: the last term with its form, else the first term in
// file order that is within one edit of it, under the rules of the near miss.
std::string byPlainWalk(const std::vector<std::string>& terms, const std::string& word)
{
    // Exact matches are looked up before any near miss, and from the end of the list so that the
    // last one wins. Without this step "cantor" would become Canton, which stands earlier and is
    // one letter away.
    auto w = VocabularyCorrector::normalize(word);
    for (auto term = terms.rbegin(); term != terms.rend(); ++term)
        if (!w.empty() && VocabularyCorrector::normalizedPhrase(*term) == w)
            return *term;
    auto wc = charactersOf(w);
    if (wc.size() < 4)
        return word;
    for (const auto& term : terms) {
        auto tc = charactersOf(VocabularyCorrector::normalize(term));
        if (tc.size() < 4)
            continue;
        // Reached by a term of several words said as one: the phrase "velloria group" did not
        // equal "velloriagroup" above, but the joined forms do.
        if (tc == wc)
            return term;
        // The lengths are unsigned, so the smaller is taken from the larger; a plain difference
        // could wrap around.
        if (tc[0] != wc[0] || std::max(tc.size(), wc.size()) - std::min(tc.size(), wc.size()) > 1)
            continue;
        // Both forms have at least four characters here, so this applies only when both have
        // exactly four. A word of five against a term of four may still differ at the end.
        if (tc.size() <= 4 && wc.size() <= 4 && tc.back() != wc.back())
            continue;
        if (withinOneEdit(wc, tc))
            return term;
    }
    return word;
}

// The near misses are found by hashes of the forms with one character left out: every word one
// edit (or two) away from a term, short and long, in any script, is corrected as the plain walk
// over the terms corrects it.
TEST(VocabularyCorrectorTest, nearMissesAreThoseOfThePlainWalk)
{
    std::string longTerm;
    // Alternates a letter picked by i % 3 with one picked by i % 5, giving 80 characters that
    // begin "bcadaebf". The pattern makes the two kinds of letter repeat at different periods.
    for (int i = 0; i < 40; ++i)
        longTerm += "ab"[i % 3 == 0] + std::string("cdefg").substr(static_cast<size_t>(i % 5), 1);
    // Several terms are one edit from each other, such as Canton and Cantor, aaaa and aaab, or
    // 東京都庁舎 and 東京都庁, so the rule that the first in file order wins is put to use.
    const std::vector<std::string> terms = { "Canton", "Cantor", "EDEL", "Edam", "Ølberg", "Velloria Group",
        "東京都庁舎", "東京都庁", "Ünterwald", "aaaa", "aaab", "abab", "baba", "Straße", "Cafés", longTerm };
    std::string file;
    for (const auto& term : terms)
        file += term + "\n";
    auto corrector = VocabularyCorrector::parse(file);
    ASSERT_TRUE(corrector);

    // Each term's normal form, and each form one edit from it: a character left out, doubled,
    // swapped with the next, replaced by "x", "京" or "e".
    std::vector<std::string> words;
    // For a form of n characters this makes n omissions, n doublings, n - 1 swaps and 3n
    // replacements, so 23 strings for "edel". Some equal the form itself, for instance when "e"
    // replaces an "e"; byPlainWalk decides each expected result, so duplicates do no harm.
    auto edits = [](const std::string& form) {
        auto c = charactersOf(form);
        std::vector<std::string> made;
        auto joined = [](const std::vector<std::string>& parts) {
            std::string text;
            for (const auto& part : parts)
                text += part;
            return text;
        };
        for (size_t i = 0; i < c.size(); ++i) {
            auto changed = c;
            changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
            made.push_back(joined(changed));
            changed = c;
            changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(i), c[i]);
            made.push_back(joined(changed));
            if (i + 1 < c.size()) {
                changed = c;
                std::swap(changed[i], changed[i + 1]);
                made.push_back(joined(changed));
            }
            for (const char* other : { "x", "京", "e" }) {
                changed = c;
                changed[i] = other;
                made.push_back(joined(changed));
            }
        }
        return made;
    };
    // Two edits from the terms with a neighbour among the terms, where the second may reach it.
    const std::set<std::string> twice = { "Canton", "東京都庁", "aaab" };
    for (const auto& term : terms) {
        auto form = VocabularyCorrector::normalize(term);
        words.push_back(form);
        for (const auto& once : edits(form)) {
            words.push_back(once);
            if (twice.contains(term))
                for (const auto& again : edits(once))
                    words.push_back(again);
        }
    }
    size_t corrected = 0;
    for (const auto& word : words) {
        SCOPED_TRACE(word);
        auto expected = byPlainWalk(terms, word);
        // Stops at the first disagreement, because one fault could otherwise be reported for a
        // great many words; the trace names the word.
        ASSERT_EQ(corrector->correct(word), expected);
        // Adds 1 when the word should change, which includes a bare change of case such as
        // "canton" to "Canton". The two bounds below keep the comparison from passing on a list
        // where everything or almost nothing is corrected.
        corrected += expected != word;
    }
    EXPECT_GT(corrected, words.size() / 4) << "the table holds near misses";
    EXPECT_LT(corrected, words.size()) << "and words that are none";
}

TEST(VocabularyCorrectorTest, fileWithoutTermsGivesNoVocabulary)
{
    EXPECT_FALSE(VocabularyCorrector::parse(""));
    EXPECT_FALSE(VocabularyCorrector::parse("# only a comment\n\n: no term\n"));
    // A term that normalises to nothing is a term that matches nothing.
    auto dashes = VocabularyCorrector::parse("---\n");
    ASSERT_TRUE(dashes);
    EXPECT_EQ(dashes->terms().size(), 1u);
    EXPECT_EQ(dashes->correct("a -- b"), "a -- b");
}

TEST(VocabularyCorrectorTest, fileLocationAndLoading)
{
    // Must exist before the locations are asked for, since they are expected beneath this home.
    platform::sim::TemporaryHome home;
    auto preferred = home.path() / "Library/Application Support/Velmot/vocabulary.txt";
    auto legacy = home.path() / ".config/velmot/vocabulary.txt";
    EXPECT_EQ(VocabularyCorrector::defaultURL(), preferred);
    EXPECT_EQ(VocabularyCorrector::legacyURL(), legacy);
    // With neither file present the legacy location is the answer; the preferred one takes over
    // only once its file exists.
    EXPECT_EQ(VocabularyCorrector::resolvedURL(), legacy);
    EXPECT_FALSE(VocabularyCorrector::load(legacy));

    testing::writeFile(legacy, "Canton\n");
    EXPECT_EQ(VocabularyCorrector::resolvedURL(), legacy);
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and "E" is one. The sv suffix keeps the NUL bytes, at which a plain C string would
    // end.
    testing::writeFile(preferred, "\xFF\xFE" "E\0D\0E\0L\0"sv);
    EXPECT_EQ(VocabularyCorrector::resolvedURL(), preferred);
    auto loaded = VocabularyCorrector::load(preferred);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->terms().front().text, "EDEL");

    testing::writeFile(preferred, "\xEF\xBB\xBF\xEF\xBB\xBF" "EDEL: edel\n"sv); // a doubled mark
    loaded = VocabularyCorrector::load(preferred);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->correct("edel"), "EDEL") << "no invisible mark is typed";

    // A file that is there but cannot be had: takes run without it, and the log says why, once.
    testing::writeFile(preferred, "Caf\x8E\n"); // Mac Roman é: refused
    platform::FaultPlan faults;
    platform::FileFaults::Scope scope(faults);
    faults.fail(legacy, platform::FileOp::read, EACCES);
    const struct {
        std::filesystem::path file;
        std::string reason;
    } unreadable[] = {
        { preferred, "Velmot can't read vocabulary.txt" },
        { legacy, "Permission denied" },
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.file);
        // A new log for each file, so that the count of one line is the count for this load alone.
        KeptLog log;
        EXPECT_FALSE(VocabularyCorrector::load(c.file));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("could not read the vocabulary " + c.file.string() + ": "), std::string::npos)
            << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(c.reason), std::string::npos) << log.lines()[0];
    }
}

} // namespace
} // namespace velmot
