#include "velmot/models/OMLX.hpp"

#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephrasePrompt.hpp"
#include "RawServer.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::headerValue;
using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using F = RephraseFallback;

// What a rewrite ended with: the raw reply or the fallback thrown.
using Ended = std::variant<std::string, F>;

class OMLXRephraseTest : public ::testing::Test {
protected:
    void pointAt(const LoopbackServer& server) { Config::set("omlx_host", server.url()); }
    Ended rephrase(std::string_view text = "hello there", RephraseStyle style = RephraseStyle::rephrase)
    {
        try {
            return OMLX::rephrase(link_, text, style, "qwen3-8b", 15);
        } catch (const F& fallback) {
            return fallback;
        }
    }

    platform::sim::SimEnvironment env_;
    OMLX::Link link_ = OMLX::link(env_.http(), env_.keychain());
};

TEST_F(OMLXRephraseTest, theChatRequestOnTheWire)
{
    LoopbackServer server([](const SeenRequest&) {
        return Answer { 200, R"({"choices":[{"message":{"content":"Hi."},"finish_reason":"stop"}]})" };
    });
    pointAt(server);
    EXPECT_EQ(rephrase("hello there", RephraseStyle::email), Ended("Hi."));
    OMLXKey::store(env_.keychain(), "sk-typed");
    EXPECT_EQ(rephrase(), Ended("Hi."));

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/chat/completions");
    EXPECT_EQ(headerValue(seen[0].headers, "Content-Type"), "application/json");
    EXPECT_FALSE(headerValue(seen[0].headers, "Authorization"));
    EXPECT_EQ(headerValue(seen[1].headers, "Authorization"), "Bearer sk-typed");

    const auto body = nlohmann::json::parse(seen[0].body);
    const nlohmann::json expected = {
        { "model", "qwen3-8b" },
        { "messages",
            { { { "role", "system" }, { "content", RephrasePrompt::instructions(RephraseStyle::email) } },
                { { "role", "user" }, { "content", "Transcript: hello there" } } } },
        { "max_tokens", 2048 },
        { "temperature", 0.2 },
        { "stream", false },
        { "chat_template_kwargs", { { "enable_thinking", false } } },
    };
    EXPECT_EQ(body, expected);
    EXPECT_TRUE(body["max_tokens"].is_number_integer());
}

TEST_F(OMLXRephraseTest, repliesByStatusAndShape)
{
    struct Case {
        const char* name;
        Answer answer;
        Ended ended;
    };
    const Case cases[] = {
        { "stop", { 200, R"({"choices":[{"message":{"content":"Hi."},"finish_reason":"stop"}]})" }, "Hi." },
        { "cut at the limit",
            { 200, R"({"choices":[{"message":{"content":"Hi Tom, thanks for"},"finish_reason":"length"}]})" },
            F::truncated() },
        { "empty content", { 200, R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})" }, "" },
        { "no message", { 200, R"({"choices":[{"finish_reason":"stop"}]})" }, "" },
        { "content of another type", { 200, R"({"choices":[{"message":{"content":7}}]})" }, "" },
        { "no choices", { 200, R"({"choices":[]})" }, F::empty() },
        { "choices missing", { 200, R"({"id":"x"})" }, F::empty() },
        { "choices not objects", { 200, R"({"choices":["Hi."]})" }, F::empty() },
        { "not JSON", { 200, "<html>Hi.</html>", "text/html" }, F::empty() },
        { "unauthorized", { 401, R"({"error":{"message":"bad key"}})" }, F::unavailable("oMLX wants an API key") },
        { "forbidden", { 403, "" }, F::unavailable("oMLX wants an API key") },
        { "server message", { 500, R"({"error":{"message":"model not loaded"}})" }, F::failed("model not loaded") },
        { "no message", { 500, "" }, F::failed("oMLX returned 500") },
        { "message of another type", { 500, R"({"error":{"message":5}})" }, F::failed("oMLX returned 500") },
        { "other success", { 201, R"({"choices":[{"message":{"content":"Hi."}}]})" }, F::failed("oMLX returned 201") },
        { "not JSON error", { 502, "Bad Gateway", "text/plain" }, F::failed("oMLX returned 502") },
        // What would steer a terminal goes; a rewrite's lines stay, a message's do not.
        { "a rewrite with escapes",
            { 200, R"({"choices":[{"message":{"content":"Hi Tom,\r\n\n\u001b]0;title\u0007Thanks.\u202e\tBest,\u001b[2J"}}]})" },
            "Hi Tom,\n\n]0;titleThanks. Best,[2J" },
        { "a server message with escapes", { 500, R"({"error":{"message":"bad \u001b[31mthing\nhere\u0007"}})" },
            F::failed("bad [31mthing here") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const SeenRequest&) { return c.answer; });
        pointAt(server);
        EXPECT_EQ(rephrase(), c.ended);
    }
}

TEST_F(OMLXRephraseTest, aRedirectIsRefusedAndItsTargetHearsNothing)
{
    LoopbackServer target([](const SeenRequest&) {
        return Answer { 200, R"({"choices":[{"message":{"content":"followed"}}]})" };
    });
    LoopbackServer server([&](const SeenRequest&) {
        return Answer { 307, "", "text/plain", { { "Location", target.url() + "/v1/chat/completions" } } };
    });
    pointAt(server);
    OMLXKey::store(env_.keychain(), "sk-secret");
    EXPECT_EQ(rephrase(), Ended(F::failed("oMLX answered with a redirect, which Velmot doesn’t follow")));
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_TRUE(target.seen().empty());
}

TEST_F(OMLXRephraseTest, transportFailures)
{
    LoopbackServer selfSigned([](const SeenRequest&) { return Answer { 200, "{}" }; }, LoopbackServer::Tls::selfSigned);
    Config::set("omlx_host", selfSigned.url());
    EXPECT_EQ(rephrase(), Ended(F::unavailable("oMLX’s HTTPS couldn’t be verified")));
    EXPECT_TRUE(selfSigned.seen().empty());

    Config::set("omlx_host", "http://127.0.0.1:" + std::to_string(loopback::closedPort()));
    EXPECT_EQ(rephrase(), Ended(F::unavailable("oMLX isn’t answering")));

    // A reply is read up to 64 MB, never further.
    LoopbackServer endless([](const SeenRequest&) { return Answer { 200, std::string((64 << 20) + 1, ' ') }; });
    pointAt(endless);
    EXPECT_EQ(rephrase(), Ended(F::failed("oMLX’s reply is larger than 64 MB")));

    // Headers past their limit are named as such.
    test::RawServer padded(test::RawServer::Writer([](const std::function<bool(std::string_view)>& send) {
        send("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(16 * 1024, 'x') + "\r\n\r\n{}");
    }));
    Config::set("omlx_host", padded.url());
    EXPECT_EQ(rephrase(),
        Ended(F::failed("oMLX’s reply has headers or chunk lines too large to read (8 KB a line, 1 MB in all)")));
}

TEST_F(OMLXRephraseTest, theRequestsTimeOutAndKey)
{
    Config::set("omlx_host", "http://127.0.0.1:8000");
    EXPECT_EQ(OMLX::rephraseRequest(env_.keychain(), "x", RephraseStyle::shorter, "m", 120).timeout, 125s);
    EXPECT_EQ(OMLX::rephraseRequest(env_.keychain(), "x", RephraseStyle::shorter, "m", 3).timeout, 8s);
    OMLXKey::store(env_.keychain(), "sk-typed");
    EXPECT_EQ(headerValue(OMLX::rephraseRequest(env_.keychain(), "x", RephraseStyle::shorter, "m", 3).headers,
                  "Authorization"),
        "Bearer sk-typed");
    // Plain HTTP to another machine goes without the key.
    Config::set("omlx_host", "http://studio.local:8000");
    const auto request = OMLX::rephraseRequest(env_.keychain(), "x", RephraseStyle::shorter, "m", 3);
    EXPECT_FALSE(headerValue(request.headers, "Authorization"));
    EXPECT_EQ(request.url.absoluteString(), "http://studio.local:8000/v1/chat/completions");
    // With no server set, the default one.
    Config::remove({ "omlx_host" });
    EXPECT_EQ(OMLX::rephraseRequest(env_.keychain(), "x", RephraseStyle::shorter, "m", 3).url.absoluteString(),
        "http://127.0.0.1:8000/v1/chat/completions");
}

TEST_F(OMLXRephraseTest, aSilentServerIsCutWhenTheRaceEnds)
{
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, "{}" }; });
    server.stall();
    pointAt(server);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto race = RephraseRace::make();
    auto result = std::async(std::launch::async, [&] {
        return Rephrase::outcome("hello there", 15, race, env_.clock(), [this, ended](std::stop_token stop) {
            struct Mark {
                std::shared_ptr<std::atomic<bool>> ended;
                ~Mark() { ended->store(true); }
            } mark { ended };
            return OMLX::rephrase(link_, "hello there", RephraseStyle::rephrase, "m", 15, stop);
        });
    });
    while (!env_.clock().nextSleeperDue())
        std::this_thread::yield();
    env_.clock().advance(15s);
    EXPECT_EQ(result.get(), std::make_pair(std::string("hello there"), std::optional(F::timedOut())));
    // The request in flight was called off: the engine came back while the server still stalls.
    while (!ended->load())
        std::this_thread::yield();
    server.release();
}

TEST_F(OMLXRephraseTest, languageModelsKeepOnlyLanguageModels)
{
    LoopbackServer server([](const SeenRequest&) {
        return Answer { 200, R"({"models":[{"id":"whisper","model_type":"audio_stt"},{"id":"qwen3-8b","model_type":"llm"},{"id":3,"model_type":"llm"}]})" };
    });
    pointAt(server);
    EXPECT_EQ(OMLX::languageModels(link_), std::vector<std::string> { "qwen3-8b" });

    LoopbackServer bare([](const SeenRequest&) { return Answer { 200, R"({"data":[]})" }; });
    pointAt(bare);
    EXPECT_THROW(OMLX::languageModels(link_), OMLX::Trouble);
}

} // namespace
} // namespace velmot
