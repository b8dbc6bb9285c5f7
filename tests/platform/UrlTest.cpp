/*
 * Checks that Url::parse hands back the components as they were typed, tells a component that is
 * absent from one that is empty, and gives nothing for text outside the syntax.
 * percentEncodedSegment, which goes the other way and prepares text for a path, is checked by
 * itself at the end.
 */
#include "velmot/platform/Url.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

TEST(UrlTest, componentsAsWritten)
{
    auto url = Url::parse("HTTP://me:pw@[::1]:8080/a%20b/c?x=1&y#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "HTTP");
    EXPECT_EQ(url->user, "me");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "[::1]");
    // An IPv6 literal keeps its brackets in host, where they part its colons from the port's;
    // connectHost() drops them, since socket calls take the bare address.
    EXPECT_EQ(url->connectHost(), "::1");
    EXPECT_EQ(url->port, 8080u);
    EXPECT_EQ(url->path, "/a%20b/c");
    EXPECT_EQ(url->query, "x=1&y");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->target(), "/a%20b/c?x=1&y");
    EXPECT_EQ(url->absoluteString(), "HTTP://me:pw@[::1]:8080/a%20b/c?x=1&y#frag");
}

TEST(UrlTest, presenceOfEmptyComponents)
{
    struct Case {
        std::string_view text;
        bool user, password, host, port, query, fragment;
    };
    // The delimiter decides: '@' alone gives an empty user, '?' an empty query. The port is a
    // number, so a ':' with no digits after it leaves it absent.
    const Case cases[] = {
        { "http://host", false, false, true, false, false, false },
        { "http://@host", true, false, true, false, false, false },
        { "http://u:@host", true, true, true, false, false, false },
        { "http://host:", false, false, true, false, false, false },
        { "http://host?", false, false, true, false, true, false },
        { "http://host#", false, false, true, false, false, true },
        { "http://", false, false, true, false, false, false },
        { "mailto:someone", false, false, false, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->user.has_value(), c.user);
        EXPECT_EQ(url->password.has_value(), c.password);
        EXPECT_EQ(url->host.has_value(), c.host);
        EXPECT_EQ(url->port.has_value(), c.port);
        EXPECT_EQ(url->query.has_value(), c.query);
        EXPECT_EQ(url->fragment.has_value(), c.fragment);
    }
}

TEST(UrlTest, textsOutsideTheSyntaxDoNotParse)
{
    for (std::string_view text : { "", "://host", "1http://host", "http://ho st", "http://host/a b", "http://host/%zz",
             "http://host/%4", "http://[::1", "http://[::1]x", "http://[zz]", "http://host:8o", "http://host:-1",
             "http://host:99999999999", "http://a@b@c", "http://héllo", "http://host/\n" })
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(UrlTest, segmentEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(percentEncodedSegment("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percentEncodedSegment("a/b c?d#e%f"), "a%2Fb%20c%3Fd%23e%25f");
    // Escaping works on bytes: ü is C3 BC in UTF-8 and gives two escapes.
    EXPECT_EQ(percentEncodedSegment("ü"), "%C3%BC");
}

} // namespace
} // namespace velmot::platform
