#include "velmot/models/OMLX.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::Url;

std::optional<std::string> written(const std::optional<Url>& url)
{
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

TEST(OMLXAddressTest, typedAddressesBecomeServersOrNothing)
{
    struct Case {
        std::string_view name;
        std::string typed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "loopback keeps http, blanks trimmed", "  127.0.0.1:8000  ", "http://127.0.0.1:8000" },
        { "tab trimmed", "\t127.0.0.1:8000", "http://127.0.0.1:8000" },
        { "no-break space trimmed", "\u00a0localhost:8000", "http://localhost:8000" },
        { "localhost by name", "localhost:8000", "http://localhost:8000" },
        { "loopback in capitals, host kept as typed", "LOCALHOST:8000", "http://LOCALHOST:8000" },
        { "IPv6 loopback", "[::1]:8000", "http://[::1]:8000" },
        { "another machine by name gains https", "studio.local:8000", "https://studio.local:8000" },
        { "another machine by number gains https", "192.168.1.20:8000", "https://192.168.1.20:8000" },
        { "bare host without port", "studio.local", "https://studio.local" },
        { "explicit https kept", "https://studio.local:8443", "https://studio.local:8443" },
        { "explicit http to another machine kept", "http://studio.local:8000", "http://studio.local:8000" },
        { "upper-case scheme lowered", "HTTPS://studio.local", "https://studio.local" },
        { "trailing slash after the port goes", "http://127.0.0.1:8000/", "http://127.0.0.1:8000" },
        { "every trailing slash goes", "http://127.0.0.1:8000//", "http://127.0.0.1:8000" },
        { "path prefix stays", "studio.local:8000/omlx/", "https://studio.local:8000/omlx" },
        { "highest port", "127.0.0.1:65535", "http://127.0.0.1:65535" },
        { "empty", "", std::nullopt },
        { "only blanks", " \t ", std::nullopt },
        { "port without host", ":8000", std::nullopt },
        { "line break is not trimmed", "127.0.0.1:8000\n", std::nullopt },
        { "ftp", "ftp://studio.local", std::nullopt },
        { "file URL", "file:///tmp/omlx", std::nullopt },
        { "user", "user@studio.local:8000", std::nullopt },
        { "user and password", "http://user:secret@studio.local:8000", std::nullopt },
        { "query", "http://studio.local:8000?x=1", std::nullopt },
        { "empty query", "http://studio.local:8000?", std::nullopt },
        { "fragment", "https://studio.local#top", std::nullopt },
        { "port 0", "127.0.0.1:0", std::nullopt },
        { "port 99999", "127.0.0.1:99999", std::nullopt },
        { "port beyond any integer", "127.0.0.1:999999999999999999999", std::nullopt },
        { "space inside", "my server:8000", std::nullopt },
        { "scheme but no host", "http://", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(OMLX::address(c.typed)), c.expected);
    }
}

TEST(OMLXAddressTest, loopbackHosts)
{
    for (std::string_view host : { "127.0.0.1", "localhost", "LocalHost", "::1", "[::1]" })
        EXPECT_TRUE(OMLX::isLoopback(host)) << host;
    for (std::string_view host : { "127.0.0.2", "localhost.localdomain", "studio.local", "0.0.0.0", "", "::" })
        EXPECT_FALSE(OMLX::isLoopback(host)) << host;
}

TEST(OMLXAddressTest, insecureWarningOnlyForPlainHttpToAnotherMachine)
{
    struct Case {
        std::string_view typed;
        bool warns;
    };
    const Case cases[] = {
        { "http://studio.local:8000", true },
        { "HTTP://192.168.1.20", true },
        { "http://127.0.0.1:8000", false },
        { "http://localhost:8000", false },
        { "http://[::1]:8000", false },
        { "https://studio.local", false },
        { "studio.local:8000", false }, // a bare host became https
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto server = OMLX::address(c.typed);
        ASSERT_TRUE(server);
        EXPECT_EQ(OMLX::insecureWarning(*server).has_value(), c.warns);
    }
    EXPECT_EQ(OMLX::insecureWarning(*OMLX::address("http://studio.local:8000")),
        "studio.local is plain HTTP, so your recordings travel to it unencrypted and anything on the path can read "
        "them. Use an https:// address if that server has one. Velmot does not send your oMLX API key to it.");
}

TEST(OMLXAddressTest, modelPathsEncodeEachSegmentAndRefuseDotSegments)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        { "whisper-large-v3", "/v1/models/whisper-large-v3/load" },
        { "mlx-community/whisper-large-v3", "/v1/models/mlx-community/whisper-large-v3/load" },
        { "a b?c#d%e", "/v1/models/a%20b%3Fc%23d%25e/load" },
        { "été", "/v1/models/%C3%A9t%C3%A9/load" },
        { "...", "/v1/models/.../load" },
        { ".hidden", "/v1/models/.hidden/load" },
        { "..", std::nullopt },
        { ".", std::nullopt },
        { "a/../b", std::nullopt },
        { "x/.", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path) {
            EXPECT_EQ(OMLX::modelPath(c.name, "/load"), *c.path);
            continue;
        }
        try {
            OMLX::modelPath(c.name, "/load");
            ADD_FAILURE() << "no trouble";
        } catch (const OMLX::Trouble& trouble) {
            std::string sentence = "oMLX's model name " + std::string(c.name) + " cannot be used in a request path";
            EXPECT_EQ(trouble, OMLX::Trouble::badReply(sentence));
            EXPECT_STREQ(trouble.what(), sentence.c_str());
        }
    }
}

class OMLXServerRuleTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env_;
};

TEST_F(OMLXServerRuleTest, currentServerFollowsTheSettingAndFallsBackSilently)
{
    EXPECT_EQ(OMLX::currentServer().absoluteString(), "http://127.0.0.1:8000");
    Config::set("omlx_host", "studio.local:8000/");
    EXPECT_EQ(OMLX::currentServer().absoluteString(), "https://studio.local:8000");
    Config::set("omlx_host", "ftp://studio.local");
    EXPECT_EQ(OMLX::currentServer().absoluteString(), "http://127.0.0.1:8000");
    Config::set("omlx_host", 8000);
    EXPECT_EQ(OMLX::currentServer().absoluteString(), "http://127.0.0.1:8000");
}

TEST_F(OMLXServerRuleTest, troubleSentences)
{
    Config::set("omlx_host", "studio.local:8000");
    struct Case {
        OMLX::Trouble trouble;
        std::string sentence;
    };
    const Case cases[] = {
        { OMLX::Trouble::missing("whisper-large-v3"), "oMLX is not serving whisper-large-v3 any more" },
        { OMLX::Trouble::badReply("model not loaded"), "model not loaded" },
        { OMLX::Trouble::unreachable(), "no oMLX server at https://studio.local:8000" },
        { OMLX::Trouble::timedOut(), "no answer in time from oMLX at https://studio.local:8000" },
        { OMLX::Trouble::needsKey(),
            "oMLX needs an API key — add it in Velmot's Model settings under Custom models, or switch off the key "
            "check in the oMLX dashboard" },
        { OMLX::Trouble::noStatus(),
            "this oMLX is too old to say which of its models transcribe speech — update it" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.trouble.what(), c.sentence);

    std::string untrusted = OMLX::Trouble::untrusted().what();
    EXPECT_TRUE(untrusted.starts_with("studio.local answered, but Velmot could not open a verified HTTPS connection"));
    for (std::string_view part : { "certificate", "does not speak HTTPS", "http://" })
        EXPECT_NE(untrusted.find(part), std::string::npos) << part;
    EXPECT_NE(untrusted, OMLX::Trouble::unreachable().what());

    // The server named is the one configured when the trouble is made.
    Config::remove({ "omlx_host" });
    EXPECT_STREQ(OMLX::Trouble::unreachable().what(), "no oMLX server at http://127.0.0.1:8000");
    EXPECT_EQ(OMLX::Trouble::unreachable(), OMLX::Trouble::unreachable());
    EXPECT_FALSE(OMLX::Trouble::badReply("a") == OMLX::Trouble::badReply("b"));
}

} // namespace
} // namespace velmot
