#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/Unicode.hpp"

#include "Repeated.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>

namespace velmot {
namespace {

// One trim for every set its callers mean: HTTP's blanks, XML's white space, horizontal and all
// Unicode white space. A byte that is not UTF-8 is never taken for a space.
TEST(UnicodeTest, aTrimTakesOnlyTheSpacesOfItsSet)
{
    using unicode::Spaces;
    struct Case {
        const char* name;
        std::string_view text;
        Spaces spaces;
        std::string_view trimmed;
    };
    const Case cases[] = {
        { "blanks", " \tword word\t ", Spaces::blanks, "word word" },
        { "blanks keep line breaks", "\n word \r", Spaces::blanks, "\n word \r" },
        { "xml takes line breaks", "\r\n\t 42 \n", Spaces::xml, "42" },
        { "xml keeps a form feed and a no-break space", "\f42\u00A0", Spaces::xml, "\f42\u00A0" },
        { "horizontal takes a no-break and an ideographic space", "\u00A0\u3000term\t\u2009", Spaces::unicodeBlanks, "term" },
        { "horizontal keeps a line feed", "term\n", Spaces::unicodeBlanks, "term\n" },
        { "white space takes every kind", "\u2028\v\f\u0085 phrase \u00A0\r\n", Spaces::whiteSpace, "phrase" },
        { "only spaces", " \u00A0\n", Spaces::whiteSpace, "" },
        { "empty", "", Spaces::blanks, "" },
        { "a broken sequence stays", "\xC2 x \xE2\x80", Spaces::whiteSpace, "\xC2 x \xE2\x80" },
        { "a space beside a broken sequence goes", " \xFF ", Spaces::blanks, "\xFF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode::trimmed(c.text, c.spaces), c.trimmed);
    }
}

TEST(UnicodeTest, aNumberIsReadInItsByteOrderAndNeverPastTheEnd)
{
    using platform::ByteOrder;
    using platform::numberAt;
    const std::string_view bytes("\x01\x02\x03\x04\x05\x06\x07\x08\xFF", 9);
    EXPECT_EQ(numberAt(bytes, 0, 4, ByteOrder::little), 0x04030201u);
    EXPECT_EQ(numberAt(bytes, 0, 4, ByteOrder::big), 0x01020304u);
    EXPECT_EQ(numberAt(bytes, 1, 8, ByteOrder::little), 0xFF08070605040302u);
    EXPECT_EQ(numberAt(bytes, 8, 1, ByteOrder::big), 0xFFu);
    EXPECT_EQ(numberAt(bytes, 6, 4, ByteOrder::little), std::nullopt);
    EXPECT_EQ(numberAt(bytes, 9, 1, ByteOrder::little), std::nullopt);
    EXPECT_EQ(numberAt(bytes, SIZE_MAX, 2, ByteOrder::big), std::nullopt);
    EXPECT_EQ(numberAt(bytes, 0, 9, ByteOrder::big), std::nullopt);
    EXPECT_EQ(numberAt(bytes, 0, 0, ByteOrder::big), std::nullopt);
}

TEST(UnicodeTest, eachCharacterVisitsTheBoundsOfCharacterBounds)
{
    const char* texts[] = { "", "plain ascii", "e\xCC\x81t\xC3\xA9", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok", "a\r\nb" };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        std::vector<size_t> walked { 0 };
        unicode::eachCharacter(text, [&](size_t start, size_t end) {
            EXPECT_EQ(start, walked.back());
            walked.push_back(end);
            // A visit may look at the characters of another text meanwhile.
            EXPECT_EQ(unicode::characterBounds(std::string_view("\xC3\xA4x")).size(), 3u);
            return true;
        });
        auto bounds = unicode::characterBounds(text);
        if (text.empty())
            EXPECT_EQ(walked, std::vector<size_t> { 0 });
        else
            EXPECT_EQ(walked, bounds);

        // A visit that gives false is the last.
        size_t visits = 0;
        unicode::eachCharacter(text, [&](size_t, size_t) { return ++visits < 2; });
        EXPECT_EQ(visits, std::min<size_t>(2, bounds.size() - 1));
    }
}

TEST(UnicodeTest, aReplacementICUGivesUpOnLeavesTheTextAndIsToldOnce)
{
    unicode::Pattern pattern("(a)");
    auto text = unicode::fromUtf8("a b a");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pattern.replaceAll(text, u"$9"), text);
    EXPECT_EQ(pattern.replaceAll(text, u"$9"), text);
    auto log = ::testing::internal::GetCapturedStderr();
    auto told = log.find("a text pattern gave up (");
    ASSERT_NE(told, std::string::npos) << log;
    EXPECT_EQ(log.find("a text pattern gave up (", told + 1), std::string::npos) << "once: " << log;
    EXPECT_EQ(pattern.replaceAll(text, u"<$1>"), unicode::fromUtf8("<a> b <a>"));
}

// Over UTF-8, matched where the text lies: offsets are bytes, groups come out whole, and a group
// the pattern lacks leaves the text as it was, as over UTF-16.
TEST(UnicodeTest, aReplacementOverUtf8)
{
    struct Row {
        std::string_view name, pattern, text, replacement, expected;
    };
    const Row rows[] = {
        { "group around multi-byte letters", "(?i)(\xC3\xA4h+)\\s*,", "x \xC3\x84HH , y \xC3\xA4h,", "<$1>", "x <\xC3\x84HH> y <\xC3\xA4h>" },
        { "a group that did not take part", "(a)|b", "ab", "[$1]", "[a][]" },
        { "nothing matches", "z", "\xE2\x80\xA6 abc", "-", "\xE2\x80\xA6 abc" },
        { "a match at each end", "\\s+", " a  b ", "_", "_a_b_" },
        { "a group the pattern lacks", "(a)", "a b", "$2", "a b" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(unicode::Pattern(row.pattern).replaceAll(row.text, row.replacement), row.expected);
    }
}

// A run of marks longer than ICU is left to order is ordered before it is composed; the composed
// text is ICU's own for every kind of run: marks alone, characters that decompose into marks, a
// letter whose own marks join the run, characters beyond the first plane and a lone surrogate.
TEST(UnicodeTest, aLongRunOfMarksComposesAsICUComposesIt)
{
    using test::repeated;
    struct Row {
        std::string_view name;
        std::u16string text;
    };
    const Row rows[] = {
        { "classes that alternate", u"a" + repeated(u"\u0301\u0316", 100) + u" b" },
        { "no letter before the run", repeated(u"\u0316\u0301", 100) },
        { "a mark after the run that composes with the letter", u"e" + repeated(u"\u0316", 50) + u"\u0301x" },
        { "a composed letter whose marks join the run", u"\u1E69" + repeated(u"\u0307\u0323", 50) },
        { "characters that decompose into marks only", u"\u0F40" + repeated(u"\u0F73\u0F71", 50) },
        { "a Greek letter of four parts", u"\u1F82" + repeated(u"\u0345\u0313\u0300", 40) },
        { "runs in several words", repeated(u"o" + repeated(u"\u0308\u0323", 40) + u" ", 5) },
        { "Hangul around a run", u"\uD55C" + repeated(u"\u0301\u0316", 40) + u"\u1100\u1161\u11A8" },
        { "beyond the first plane and a lone surrogate",
            u"\U0001D15E" + repeated(u"\U0001D165\u0301\u0316", 30) + std::u16string(1, char16_t { 0xD800 })
                + repeated(u"\u0301\u0316", 30) },
    };
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const icu::UnicodeString text(row.text.data(), static_cast<int32_t>(row.text.size()));
        const icu::UnicodeString expected = nfc->normalize(text, status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(unicode::composed(text), expected);
    }
}

} // namespace
} // namespace velmot
