/*
 * Checks PropertyList's writer, xml, and its reader, parse, mostly by sending values through both
 * and comparing the outcome with the value expected. Values are nested dictionaries and arrays of
 * strings, numbers, dates and bytes, and parse yields an optional that is empty when the text is
 * refused. Exact text is compared only where the layout or escaping matters. Several cases cover
 * characters XML cannot hold, which the writer drops, so what reads back can differ from what was
 * given; asWritten must predict that result.
 */
#include "velmot/platform/PropertyList.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::Bytes;
using platform::PropertyArray;
using platform::PropertyDict;
using platform::PropertyValue;

TEST(PropertyListTest, writesTheSystemLayoutAndReadsItBack)
{
    // Holds a value of each kind the layout checks need. The five bytes make one full base64
    // group, 0 1 2 as AAEC, and a short one, 253 254 as /f4=, so padding is covered too.
    PropertyDict dict {
        { "Label", std::string("com.velmot.Velmot") },
        { "ProgramArguments", PropertyArray { std::string("/Applications/velmot.app/Contents/MacOS/velmot"),
                                  std::string("run"), std::string("--skip-doctor") } },
        { "RunAtLoad", true },
        { "KeepAlive", PropertyDict { { "SuccessfulExit", false } } },
        { "Count", int64_t(-42) },
        { "Ratio", 2.5 },
        { "Icon", Bytes { 0, 1, 2, 253, 254 } },
        { "Text", std::string("a < b & \"c\" > d") },
    };
    auto text = PropertyList::xml(PropertyValue(dict));
    // Cuts the text at the first dictionary tag, so the whole header is compared, line breaks
    // included.
    EXPECT_EQ(text.substr(0, text.find("<dict>")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n");
    // Nesting shows as one more tab per level: the outer key has one, the inner key two.
    EXPECT_NE(text.find("\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n"),
        std::string::npos)
        << text;
    // Quotes stay as they are in element text; only the angle brackets and the ampersand are
    // escaped.
    EXPECT_NE(text.find("<string>a &lt; b &amp; \"c\" &gt; d</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("<data>AAEC/f4=</data>"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("</dict>\n</plist>\n"));

    auto read = PropertyList::parse(text);
    ASSERT_TRUE(read);
    // Equality covers the types as well as the text, so the integer and the real must come back as
    // what they were.
    EXPECT_EQ(*read, PropertyValue(dict));
}

TEST(PropertyListTest, readsWhatOtherWritersWrite)
{
    auto read = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <!-- a comment -->
  <key>frame</key><string>10 20 300 400 0 0 1440 875 </string>
  <key>checked</key><date>2026-03-02T09:00:00Z</date>
  <key>n</key><integer> +7 </integer>
  <key>blob</key><data>
    AAEC
    /f4=
  </data>
  <key>empty</key><string/>
</dict></plist>)");
    ASSERT_TRUE(read);
    // Blanks count in a string, whose trailing space stays, but not around an integer or inside
    // base64 data. The plus sign is accepted, and a self-closing string is empty, not absent.
    EXPECT_EQ(*read,
        PropertyValue(PropertyDict {
            { "frame", std::string("10 20 300 400 0 0 1440 875 ") },
            { "checked", platform::PropertyDate { "2026-03-02T09:00:00Z" } },
            { "n", int64_t(7) },
            { "blob", Bytes { 0, 1, 2, 253, 254 } },
            { "empty", std::string() },
        }));
}

// What a hand edit may hold comes back whole once read and written again: a date stays a date,
// text around a remark or a CDATA section is all kept, and a CR written as a reference stays a CR.
TEST(PropertyListTest, aListReadAndWrittenBackKeepsWhatItHeld)
{
    struct Case {
        std::string_view name;
        std::string element;
        PropertyValue read;
    };
    // Pieces of one element have to be joined before use. In the data case the remark splits AAEC
    // in the middle of a four-character group, so decoding AA and EC apart would not give 0 1 2.
    const Case cases[] = {
        { "a date", "<date>2026-03-02T09:00:00Z</date>", platform::PropertyDate { "2026-03-02T09:00:00Z" } },
        { "text around a remark", "<string>first<!-- a remark -->second</string>", std::string("firstsecond") },
        { "spaces between remarks", "<string>a<!--x--> <!--y-->b</string>", std::string("a b") },
        { "a CDATA section", "<string>a <![CDATA[<b> & ]]>c</string>", std::string("a <b> & c") },
        { "a key split by a remark", "<dict><key>Pro<!--x-->gram</key><true/></dict>", PropertyDict { { "Program", true } } },
        { "a CR as a reference", "<string>one&#13;two&#13;&#10;</string>", std::string("one\rtwo\r\n") },
        { "data around a remark", "<data>AA<!-- x -->EC</data>", Bytes { 0, 1, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = PropertyList::parse("<plist version=\"1.0\">" + c.element + "</plist>");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.read);
        auto written = PropertyList::xml(*read);
        // A raw CR would be turned into a line feed by an XML reader, so this second pass fails
        // unless the writer puts out a reference. Comparing an optional with a value also fails,
        // without a crash, if the text is refused.
        EXPECT_EQ(PropertyList::parse(written), c.read) << written;
    }
    // Looks at the element itself, which for a root value stands on its own line with no indent.
    EXPECT_NE(PropertyList::xml(PropertyValue(platform::PropertyDate { "2026-03-02T09:00:00Z" }))
                  .find("\n<date>2026-03-02T09:00:00Z</date>\n"),
        std::string::npos);
}

// XML 1.0 holds no control character but tab, line feed and CR, not even as a reference: a file
// with one is refused by every other reader. The writer leaves them out and keeps those three.
TEST(PropertyListTest, writesOnlyWhatXmlCanHold)
{
    std::string controls;
    // Gathers codes 1 to 31. Code 0 is added apart below, built with a count, because a plain
    // literal would end at it.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    // Dropping the \a makes the second key equal to the first, so the two collide in the output.
    // In its value \a and \x1b go, but the printable [31m after the escape stays.
    PropertyDict dict {
        { "bell", std::string("written over by the key below, as a reader would") },
        { "bell\a", std::string("ring\a the\x1b[31m bell") },
        { "all", std::string("<") + std::string(1, '\0') + controls + ">" },
        { "kept", PropertyArray { std::string("tab\tline\nreturn\r"), platform::PropertyDate { "2026\x01-03-02" } } },
        { "not characters", std::string("a\xEF\xBF\xBE b\xEF\xBF\xBF c\xEF\xBF\xBD") },
    };
    auto text = PropertyList::xml(PropertyValue(dict));
    // CR is missing from the allowed set on purpose: it may appear only as a reference. The cast
    // matters because bytes of 0x80 and above can be negative as plain char.
    for (char c : text)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') << int(c);
    // The first and the last match are the same place, so the key is not written twice. The
    // comparison below shows that it is there.
    EXPECT_EQ(text.find("<key>bell</key>"), text.rfind("<key>bell</key>")) << "one key for both";
    EXPECT_EQ(text.find("\xEF\xBF\xBE"), std::string::npos);
    EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos);
    // Of the 32 control characters only codes 9, 10 and 13 survive, in that order. U+FFFE and
    // U+FFFF vanish, while their neighbour U+FFFD is an ordinary character and stays.
    EXPECT_EQ(PropertyList::parse(text),
        PropertyValue(PropertyDict {
            { "bell", std::string("ring the[31m bell") },
            { "all", std::string("<\t\n\r>") },
            { "kept", PropertyArray { std::string("tab\tline\nreturn\r"), platform::PropertyDate { "2026-03-02" } } },
            { "not characters", std::string("a b c\xEF\xBF\xBD") },
        }))
        << text;
}

// Text that is not UTF-8 may hold the bytes of U+FFFE or U+FFFF on either side of what is left
// out, so that leaving it out would join them: the writer leaves those out too, however deep they
// nest, in keys as in text.
TEST(PropertyListTest, whatIsLeftOutJoinsIntoNoNonCharacter)
{
    struct Case {
        const char* name;
        std::string text, kept;
    };
    // In the first case, taking out the inner EF BF BF leaves EF BF and BF, which close up into
    // the same three bytes and must go as well. A single pass would therefore not do. The split
    // literal keeps the b from being read as part of the hex escape.
    const Case cases[] = {
        { "around U+FFFF", "\xEF\xBF\xEF\xBF\xBF\xBF", "" },
        { "around U+FFFE", "a\xEF\xBF\xEF\xBF\xBE\xBE" "b", "ab" },
        { "around a control character", "\xEF\xBF\x07\xBF", "" },
        { "around a control character after the first byte", "\xEF\x01\xBF\xBE!", "!" },
        { "three deep", "\xEF\xEF\xEF\xBF\xBF\xBF\xBF\xBF\xBF", "" },
        { "joined into U+FFFD, which stays", "\xEF\xBF\xEF\xBF\xBF\xBD", "\xEF\xBF\xBD" },
        { "broken bytes that join into nothing stay", "\xEF\xBF\x07 \xBF", "\xEF\xBF \xBF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends the same bytes through a key, a string, a date and an array item. The prefix keeps
        // the key from becoming empty or clashing with the other three when nothing of the text is
        // left.
        PropertyDict dict {
            { "key" + c.text, std::string("value") },
            { "text", std::string(c.text) },
            { "date", platform::PropertyDate { c.text } },
            { "array", PropertyArray { std::string(c.text) } },
        };
        auto text = PropertyList::xml(PropertyValue(dict));
        // These search raw bytes, so they hold even where the output as a whole is not valid
        // UTF-8.
        EXPECT_EQ(text.find("\xEF\xBF\xBE"), std::string::npos);
        EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos);
        EXPECT_EQ(PropertyList::parse(text),
            PropertyValue(PropertyDict {
                { "key" + c.kept, std::string("value") },
                { "text", std::string(c.kept) },
                { "date", platform::PropertyDate { c.kept } },
                { "array", PropertyArray { std::string(c.kept) } },
            }))
            << text;
    }
}

// What a list written from a value reads back as, known without writing and reading it.
TEST(PropertyListTest, asWrittenIsWhatTheWrittenListReadsBack)
{
    struct Case {
        const char* name;
        PropertyValue value;
    };
    // In the third case all three keys read as bell once their control characters are gone. The
    // 0.1 has no exact binary form, so it must be written with enough digits to give the same
    // double.
    const Case cases[] = {
        { "an absent root", PropertyValue() },
        { "absent members and items",
            PropertyDict { { "gone", PropertyValue() }, { "list", PropertyArray { PropertyValue(), std::string("kept") } } } },
        { "keys that read the same once written",
            PropertyDict { { "bell", std::string("first") }, { "bell\a", std::string("second") }, { "\x01" "bell", true } } },
        { "what XML cannot hold, and a CR",
            PropertyArray { std::string("a\rb\x1b"), platform::PropertyDate { "\xEF\xBF\x07\xBF" "2026" } } },
        { "scalars", PropertyArray { int64_t { -5 }, 0.1, -0.0, true, Bytes { 0, 1, 2 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither side is spelled out, so the test pins agreement and not a particular result. If
        // the rules for dropping characters or for clashing keys change in the writer, asWritten
        // has to change with them.
        EXPECT_EQ(PropertyList::asWritten(c.value), PropertyList::parse(PropertyList::xml(c.value)));
    }
}

TEST(PropertyListTest, refusesWhatIsNotAPropertyList)
{
    std::string deep;
    // Opens and closes 300 arrays, so the tags balance and depth is what the case is about.
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    for (int i = 0; i < 300; ++i)
        deep += "</array>";
    struct Case {
        std::string_view name;
        std::string text;
    };
    // Numbers must be used up whole: 12abc may not pass as 12, nor 1.5x as 1.5. One sign is
    // allowed, as in the +7 read earlier, but not two. An unknown element refuses the whole list
    // instead of being skipped.
    const Case cases[] = {
        { "not XML", "{\"hotkey\": \"fn\"}" },
        { "no plist root", "<dict><key>a</key><true/></dict>" },
        { "empty plist", "<plist></plist>" },
        { "two roots", "<plist><dict/><dict/></plist>" },
        { "key without value", "<plist><dict><key>a</key></dict></plist>" },
        { "value without key", "<plist><dict><true/></dict></plist>" },
        { "two keys in a row", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>" },
        { "unknown element", "<plist><dict><key>a</key><uid>1</uid></dict></plist>" },
        { "integer with text", "<plist><integer>12abc</integer></plist>" },
        { "empty integer", "<plist><integer></integer></plist>" },
        { "integer with two signs", "<plist><integer>+-5</integer></plist>" },
        { "real with text", "<plist><real>1.5x</real></plist>" },
        { "data that is not base64", "<plist><data>@@@</data></plist>" },
        { "unclosed", "<plist><dict><key>a</key><true/>" },
        { "nested too deep", "<plist>" + deep + "</plist>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal is an empty result, not an exception; a throw would fail the test as well.
        EXPECT_FALSE(PropertyList::parse(c.text));
    }
}

} // namespace
} // namespace velmot
