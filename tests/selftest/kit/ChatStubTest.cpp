#include "velmot/selftest/kit/ChatStub.hpp"

#include "velmot/platform/posix/NetworkTransport.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::UrlError;

class ChatStubTest : public ::testing::Test {
protected:
    static HttpRequest post(const std::string& url, std::string body, double timeout = 20)
    {
        HttpRequest request;
        request.method = "POST";
        request.url = *platform::Url::parse(url + "/v1/chat/completions");
        request.headers = { { "Content-Type", "application/json" } };
        request.body = std::move(body);
        request.timeout = platform::Seconds(timeout);
        return request;
    }

    static std::optional<UrlError> failure(const platform::HttpResult& result)
    {
        return std::holds_alternative<UrlError>(result) ? std::optional(std::get<UrlError>(result)) : std::nullopt;
    }

    ChatStub stub_;
    platform::HttpSessionFactory factory_ { platform::makeNetworkTransport };
};

// Each status reaches a real client over a socket as an answer of its own, and the server keeps
// the host and body of every request in order.
TEST_F(ChatStubTest, statusesAndRepliesReachTheClientAndEachRequestIsRecorded)
{
    auto session = stub_.session(factory_);
    struct Case {
        int status;
        std::string json;
        int expected;
    };
    const Case cases[] = {
        { 200, R"({"choices":[]})", 200 },
        { 401, "{}", 401 },
        { 500, R"({"error":{"message":"model not loaded"}})", 500 },
        { ChatStub::kTimedOut, "{}", 500 }, // a server cannot play it: the in-process session does
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        stub_.answer(c.status, c.json);
        auto result = session->perform(post(stub_.url(), "body " + std::to_string(sent++)));
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
        EXPECT_EQ(std::get<HttpResponse>(result).status, c.expected);
        EXPECT_EQ(std::get<HttpResponse>(result).body, c.json);
    }
    EXPECT_EQ(stub_.hosts(), std::vector<std::string>(4, "127.0.0.1"));
    EXPECT_EQ(stub_.bodies(), (std::vector<std::string> { "body 0", "body 1", "body 2", "body 3" }));
    // A server cannot see a request's time-out.
    EXPECT_EQ(stub_.timeouts(), std::vector<double> {});
    stub_.clear();
    EXPECT_EQ(stub_.seen(), std::vector<ChatStub::Seen> {});
}

// The TLS twin's certificate is trusted by nothing: the request fails before anything is sent.
TEST_F(ChatStubTest, theSecureServerIsRefusedAsUntrusted)
{
    auto session = stub_.session(factory_);
    stub_.answer(200, "{}");
    auto result = session->perform(post(stub_.secureUrl(), "secret"));
    EXPECT_EQ(failure(result), UrlError::certificateUntrusted);
    EXPECT_EQ(stub_.bodies(), std::vector<std::string> {});
}

// A 307 names the other host, which is live; the session refuses the redirect, so the other host
// sees nothing until someone goes there on purpose, and there a 307 is answered, not redirected.
TEST_F(ChatStubTest, aRedirectNeverReachesTheOtherHost)
{
    auto session = stub_.session(factory_);
    stub_.answer(ChatStub::kRedirect, "{}");
    auto result = session->perform(post(stub_.url(), "the take"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    const auto& response = std::get<HttpResponse>(result);
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(platform::headerValue(response.headers, "Location"), stub_.redirectTarget());
    EXPECT_EQ(stub_.hosts(), std::vector<std::string> { "127.0.0.1" });

    HttpRequest follow = post(stub_.url(), "followed by hand");
    follow.url = *platform::Url::parse(stub_.redirectTarget());
    auto there = session->perform(follow);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(there));
    EXPECT_EQ(std::get<HttpResponse>(there).status, 307);
    EXPECT_EQ(platform::headerValue(std::get<HttpResponse>(there).headers, "Location"), std::nullopt);
    EXPECT_EQ(stub_.hosts(), (std::vector<std::string> { "127.0.0.1", ChatStub::otherHost() }));
}

// The in-process session plays what a server cannot: it keeps each request's time-out and fails a
// request as timed out or untrusted at once.
TEST_F(ChatStubTest, theInProcessSessionKeepsTimeOutsAndPlaysTransportFailures)
{
    auto session = stub_.inProcess(factory_);
    stub_.answer(200, R"({"ok":true})");
    auto answered = session->perform(post("http://127.0.0.1:8000", "a", 125));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(answered));
    EXPECT_EQ(std::get<HttpResponse>(answered).body, R"({"ok":true})");
    stub_.answer(ChatStub::kTimedOut, "");
    EXPECT_EQ(failure(session->perform(post("http://127.0.0.1:8000", "b", 8))), UrlError::timedOut);
    stub_.answer(ChatStub::kUntrusted, "");
    EXPECT_EQ(failure(session->perform(post("https://127.0.0.1:8000", "c", 20))), UrlError::certificateUntrusted);
    stub_.answer(ChatStub::kRedirect, "{}");
    auto moved = session->perform(post("http://127.0.0.1:8000", "d", 20));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(moved));
    EXPECT_EQ(platform::headerValue(std::get<HttpResponse>(moved).headers, "Location"), stub_.redirectTarget());
    EXPECT_EQ(stub_.timeouts(), (std::vector<double> { 125, 8, 20, 20 }));
    EXPECT_EQ(stub_.bodies(), (std::vector<std::string> { "a", "b", "c", "d" }));
}

} // namespace
} // namespace velmot
