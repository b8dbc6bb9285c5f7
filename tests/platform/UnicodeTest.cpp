#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/Unicode.hpp"

#include <gtest/gtest.h>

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
    for (const char* utf8 : texts) {
        SCOPED_TRACE(utf8);
        auto text = unicode::fromUtf8(utf8);
        std::vector<int32_t> walked { 0 };
        unicode::eachCharacter(text, [&](int32_t start, int32_t end) {
            EXPECT_EQ(start, walked.back());
            walked.push_back(end);
            // A visit may look at the characters of another text meanwhile.
            EXPECT_EQ(unicode::characterBounds(unicode::fromUtf8("\xC3\xA4x")).size(), 3u);
        });
        auto bounds = unicode::characterBounds(text);
        if (text.isEmpty())
            EXPECT_EQ(walked, std::vector<int32_t> { 0 });
        else
            EXPECT_EQ(walked, bounds);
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

} // namespace
} // namespace velmot
