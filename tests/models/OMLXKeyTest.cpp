#include "velmot/models/OMLXKey.hpp"

#include "FileHelpers.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace Status = platform::KeychainStatusCode;
using platform::ScopedEnv;
using platform::sim::SimKeychain;
using Source = OMLXKey::Source;

class OMLXKeyTest : public ::testing::Test {
protected:
    std::filesystem::path omlxSettings() const { return env_.home() / ".omlx/settings.json"; }
    void writeOMLXSettings(std::string_view text) { testing::writeFile(omlxSettings(), text); }

    platform::sim::SimEnvironment env_;
    SimKeychain& keychain_ = env_.keychain();
};

TEST_F(OMLXKeyTest, storeReplacesAndAnEmptyKeyDeletes)
{
    EXPECT_FALSE(OMLXKey::typed(keychain_));
    OMLXKey::store(keychain_, "sk-one");
    OMLXKey::store(keychain_, "sk-two");
    EXPECT_EQ(OMLXKey::typed(keychain_), "sk-two");
    EXPECT_EQ(keychain_.items(),
        (std::vector<SimKeychain::Item> {
            { "com.velmot.Velmot.omlx", "api-key", "sk-two", platform::Accessible::afterFirstUnlock } }));

    OMLXKey::store(keychain_, " spaced key ");
    EXPECT_EQ(OMLXKey::typed(keychain_), " spaced key ");

    OMLXKey::store(keychain_, "");
    EXPECT_FALSE(OMLXKey::typed(keychain_));
    EXPECT_TRUE(keychain_.items().empty());
    // Deleting what is not there is done, not refused.
    OMLXKey::store(keychain_, std::nullopt);
    OMLXKey::store(keychain_, "");
}

TEST_F(OMLXKeyTest, storedDataThatIsNoKeyReadsAsNone)
{
    for (std::string data : { std::string(""), std::string("\xC3\x28"), std::string("\xFF") }) {
        keychain_.deletePassword("com.velmot.Velmot.omlx", "api-key");
        keychain_.addPassword("com.velmot.Velmot.omlx", "api-key", data, platform::Accessible::afterFirstUnlock);
        EXPECT_FALSE(OMLXKey::typed(keychain_));
    }
    OMLXKey::store(keychain_, "sk-one");
    keychain_.lock();
    EXPECT_FALSE(OMLXKey::typed(keychain_));
}

TEST_F(OMLXKeyTest, refusalsCarryTheKeychainsWords)
{
    keychain_.lock();
    try {
        OMLXKey::store(keychain_, "sk-one");
        FAIL() << "stored in a locked keychain";
    } catch (const OMLXKey::Refused& refused) {
        std::string prefix = "The keychain refused the oMLX key: ";
        EXPECT_EQ(refused.status(), Status::interactionNotAllowed);
        EXPECT_EQ(refused.what(), prefix + *keychain_.messageFor(Status::interactionNotAllowed));
        EXPECT_GT(std::string(refused.what()).size(), prefix.size());
    }
    keychain_.lock(false);

    // Update failed for another reason than a missing item: no add is tried.
    keychain_.faults().failNext(SimKeychain::Op::update, -4711);
    try {
        OMLXKey::store(keychain_, "sk-one");
        FAIL() << "refusal swallowed";
    } catch (const OMLXKey::Refused& refused) {
        EXPECT_STREQ(refused.what(), "The keychain refused the oMLX key: error -4711");
    }
    EXPECT_TRUE(keychain_.items().empty());

    keychain_.faults().failNext(SimKeychain::Op::add, Status::duplicateItem);
    EXPECT_THROW(OMLXKey::store(keychain_, "sk-one"), OMLXKey::Refused);

    OMLXKey::store(keychain_, "sk-one");
    keychain_.faults().failNext(SimKeychain::Op::remove, Status::notAvailable);
    EXPECT_THROW(OMLXKey::store(keychain_, ""), OMLXKey::Refused);
    EXPECT_EQ(OMLXKey::typed(keychain_), "sk-one");
}

TEST_F(OMLXKeyTest, theServiceVariableNamesAScratchItem)
{
    OMLXKey::store(keychain_, "sk-real");
    {
        ScopedEnv scratch("VELMOT_OMLX_SERVICE", "com.velmot.selftest.scratch");
        EXPECT_EQ(OMLXKey::service(), "com.velmot.selftest.scratch");
        EXPECT_FALSE(OMLXKey::typed(keychain_));
        OMLXKey::store(keychain_, "sk-scratch");
        EXPECT_EQ(OMLXKey::typed(keychain_), "sk-scratch");
        OMLXKey::store(keychain_, "");
    }
    {
        ScopedEnv empty("VELMOT_OMLX_SERVICE", "");
        EXPECT_EQ(OMLXKey::service(), "");
        EXPECT_FALSE(OMLXKey::typed(keychain_));
    }
    EXPECT_EQ(OMLXKey::service(), "com.velmot.Velmot.omlx");
    EXPECT_EQ(OMLXKey::typed(keychain_), "sk-real");
}

TEST_F(OMLXKeyTest, theSettingsFileVariable)
{
    struct Case {
        std::optional<std::string> variable;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        { std::nullopt, env_.home() / ".omlx/settings.json" },
        { "", env_.home() / ".omlx/settings.json" },
        { "~/elsewhere/omlx.json", env_.home() / "elsewhere/omlx.json" },
        { "/srv/omlx/settings.json", "/srv/omlx/settings.json" },
    };
    for (const auto& c : cases) {
        ScopedEnv variable("VELMOT_OMLX_SETTINGS", c.variable);
        EXPECT_EQ(OMLXKey::settingsURL(), c.expected);
    }
}

TEST_F(OMLXKeyTest, oMLXsOwnKeyFromItsSettingsFile)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> file;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        { "no file", std::nullopt, std::nullopt },
        { "the key", R"({"auth":{"api_key":"sk-local","enabled":true},"port":8000})", "sk-local" },
        { "not JSON", "auth: sk-local", std::nullopt },
        { "a list", R"([{"auth":{"api_key":"sk-local"}}])", std::nullopt },
        { "no auth", R"({"api_key":"sk-local"})", std::nullopt },
        { "auth not an object", R"({"auth":"sk-local"})", std::nullopt },
        { "key not a string", R"({"auth":{"api_key":42}})", std::nullopt },
        { "empty key", R"({"auth":{"api_key":""}})", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(omlxSettings());
        if (c.file)
            writeOMLXSettings(*c.file);
        EXPECT_EQ(OMLXKey::fromSettings(), c.key);
    }
    std::filesystem::remove(omlxSettings());
    std::filesystem::create_directories(omlxSettings());
    EXPECT_FALSE(OMLXKey::fromSettings());
}

TEST_F(OMLXKeyTest, oMLXsOwnKeyOnlyForAServerOnThisMachine)
{
    writeOMLXSettings(R"({"auth":{"api_key":"sk-local"}})");
    struct Case {
        std::optional<std::string> host;
        bool given;
    };
    const Case cases[] = {
        { std::nullopt, true },
        { "localhost:8000", true },
        { "127.0.0.1:9000", true },
        { "http://[::1]:8000", true },
        { "not an address://", true }, // falls back to the default server
        { "192.168.1.20:8000", false },
        { "https://studio.local", false },
        { "http://studio.local:8000", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.value_or("none"));
        if (c.host)
            Config::set("omlx_host", *c.host);
        else
            Config::remove({ "omlx_host" });
        EXPECT_EQ(OMLXKey::localSettings(), c.given ? std::optional<std::string>("sk-local") : std::nullopt);
    }
}

TEST_F(OMLXKeyTest, sourceOfTheKeyInUse)
{
    EXPECT_EQ(OMLXKey::source(keychain_), Source::none);
    writeOMLXSettings(R"({"auth":{"api_key":"sk-local"}})");
    EXPECT_EQ(OMLXKey::source(keychain_), Source::omlxSettings);
    OMLXKey::store(keychain_, "sk-typed");
    EXPECT_EQ(OMLXKey::source(keychain_), Source::typed);
    OMLXKey::store(keychain_, "");
    Config::set("omlx_host", "studio.local:8000");
    EXPECT_EQ(OMLXKey::source(keychain_), Source::none);
}

} // namespace
} // namespace velmot
