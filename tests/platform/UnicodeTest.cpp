#include "velmot/platform/Unicode.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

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
