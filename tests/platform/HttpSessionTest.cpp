#include "velmot/platform/Http.hpp"

#include "velmot/selftest/kit/LoopbackServer.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"

#include <filesystem>
#include <fstream>

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;
using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;

HttpRequest requestTo(const std::string& url, std::string method = "GET", std::string body = {})
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = *Url::parse(url);
    request.body = std::move(body);
    request.timeout = 10s;
    return request;
}

std::optional<UrlError> errorOf(const HttpResult& result)
{
    if (auto* error = std::get_if<UrlError>(&result))
        return *error;
    return std::nullopt;
}

void waitUntilSeen(const LoopbackServer& server)
{
    while (server.seen().empty())
        std::this_thread::yield();
}

class HttpSessionTest : public ::testing::Test {
protected:
    HttpSession session_ { makeNetworkTransport() };
};

TEST_F(HttpSessionTest, requestAndAnswerTravelUnchanged)
{
    LoopbackServer server([](const SeenRequest& request) {
        return Answer { 202, "echo:" + request.body, "text/plain", { { "X-Reply", "yes" } } };
    });
    HttpRequest request = requestTo(server.url() + "/a%20b/c?x=1", "POST", std::string("body\0bytes", 10));
    request.headers = { { "Authorization", "Bearer k" }, { "Content-Type", "application/octet-stream" } };
    auto result = session_.perform(request);

    auto* response = std::get_if<HttpResponse>(&result);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 202);
    EXPECT_EQ(response->httpVersion, "HTTP/1.1");
    EXPECT_EQ(headerValue(response->headers, "x-reply"), "yes");
    EXPECT_EQ(response->body, "echo:" + std::string("body\0bytes", 10));

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/a%20b/c?x=1");
    EXPECT_EQ(headerValue(seen[0].headers, "Authorization"), "Bearer k");
    EXPECT_EQ(headerValue(seen[0].headers, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(headerValue(seen[0].headers, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(headerValue(seen[0].headers, "Cookie"));
}

TEST_F(HttpSessionTest, anAnswerIsReadUpToItsLimitAndNoFurther)
{
    const std::string body(100'000, 'x');
    LoopbackServer server([&](const SeenRequest&) { return Answer { 200, body, "text/plain" }; });
    EXPECT_EQ(HttpRequest {}.bodyLimit, uint64_t { 64 } << 20);
    struct Case {
        const char* method;
        uint64_t limit;
        bool whole;
    };
    const Case cases[] = { { "GET", 100'000, true }, { "GET", 99'999, false }, { "POST", 100'000, true },
        { "POST", 1'000, false }, { "PUT", 10, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.limit));
        HttpRequest request = requestTo(server.url(), c.method, c.method == std::string("GET") ? "" : "take");
        request.bodyLimit = c.limit;
        auto result = session_.perform(request);
        if (c.whole) {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
            EXPECT_EQ(std::get<HttpResponse>(result).body, body);
        } else {
            EXPECT_EQ(errorOf(result), UrlError::dataLengthExceedsMaximum);
        }
    }
}

TEST_F(HttpSessionTest, aRedirectIsAnsweredNotFollowed)
{
    LoopbackServer target([](const SeenRequest&) { return Answer { 200, "followed" }; });
    for (int status : { 301, 302, 303, 307, 308 }) {
        LoopbackServer server([&](const SeenRequest&) {
            return Answer { status, "moved", "text/plain", { { "Location", target.url() + "/collect" } } };
        });
        auto result = session_.perform(requestTo(server.url() + "/v1/audio/transcriptions", "POST", "take"));
        auto* response = std::get_if<HttpResponse>(&result);
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, "moved");
        EXPECT_EQ(headerValue(response->headers, "Location"), target.url() + "/collect");
    }
    EXPECT_TRUE(target.seen().empty());
}

TEST_F(HttpSessionTest, failuresBelowHttp)
{
    LoopbackServer selfSigned([](const SeenRequest&) { return Answer {}; }, LoopbackServer::Tls::selfSigned);
    EXPECT_EQ(errorOf(session_.perform(requestTo(selfSigned.url()))), UrlError::certificateUntrusted);

    LoopbackServer plain([](const SeenRequest&) { return Answer {}; });
    EXPECT_EQ(errorOf(session_.perform(requestTo("https://127.0.0.1:" + std::to_string(plain.port())))),
        UrlError::secureConnectionFailed);

    EXPECT_EQ(errorOf(session_.perform(requestTo("http://127.0.0.1:" + std::to_string(loopback::closedPort())))),
        UrlError::cannotConnectToHost);

    LoopbackServer stalled([](const SeenRequest&) { return Answer {}; });
    stalled.stall();
    HttpRequest slow = requestTo(stalled.url(), "POST", std::string(256 * 1024, 'x'));
    slow.timeout = 200ms;
    EXPECT_EQ(errorOf(session_.perform(slow)), UrlError::timedOut);
    stalled.release();

    EXPECT_EQ(errorOf(session_.perform(requestTo("ftp://127.0.0.1/file"))), UrlError::unknown);

    LoopbackServer listener([](const SeenRequest&) { return Answer {}; });
    HttpRequest smuggling = requestTo(listener.url());
    smuggling.headers = { { "Authorization", "Bearer k\r\nX-Injected: 1" } };
    EXPECT_EQ(errorOf(session_.perform(smuggling)), UrlError::unknown);
    EXPECT_TRUE(listener.seen().empty());
}

// The system's trust store is where OpenSSL looks by default; SSL_CERT_FILE puts a test's own
// certificate in it.
TEST_F(HttpSessionTest, certificatesAreCheckedForTrustDateAndName)
{
    auto trusting = [](const LoopbackServer& server) {
        auto file = std::filesystem::temp_directory_path() / ("velmot-trust-" + std::to_string(server.port()) + ".pem");
        std::ofstream(file) << server.certificatePem();
        return file;
    };
    auto verified = [](const SeenRequest&) { return Answer { 200, "verified" }; };
    LoopbackServer valid(verified, LoopbackServer::Tls::selfSigned);
    LoopbackServer expired(verified, LoopbackServer::Tls::expired);
    for (auto* server : { &valid, &expired }) {
        auto file = trusting(*server);
        ScopedEnv trust("SSL_CERT_FILE", file.string());
        auto result = session_.perform(requestTo(server->url()));
        if (server == &valid) {
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->body, "verified");
            // The certificate names 127.0.0.1, not localhost.
            EXPECT_EQ(errorOf(session_.perform(requestTo("https://localhost:" + std::to_string(server->port())))),
                UrlError::certificateUntrusted);
        } else {
            EXPECT_EQ(errorOf(result), UrlError::certificateBadDate);
        }
        std::filesystem::remove(file);
    }
    EXPECT_EQ(valid.seen().size(), 1u);
    EXPECT_TRUE(expired.seen().empty());
}

TEST_F(HttpSessionTest, cancellingEndsARequestInFlight)
{
    LoopbackServer server([](const SeenRequest&) { return Answer {}; });
    server.stall();

    std::stop_source caller;
    auto byCaller = std::async(
        std::launch::async, [&] { return session_.perform(requestTo(server.url()), caller.get_token()); });
    waitUntilSeen(server);
    caller.request_stop();
    EXPECT_EQ(errorOf(byCaller.get()), UrlError::cancelled);

    auto bySession = std::async(std::launch::async, [&] { return session_.perform(requestTo(server.url())); });
    while (server.seen().size() < 2)
        std::this_thread::yield();
    session_.invalidateAndCancel();
    EXPECT_EQ(errorOf(bySession.get()), UrlError::cancelled);
    // An invalidated session sends nothing more.
    EXPECT_EQ(errorOf(session_.perform(requestTo(server.url()))), UrlError::cancelled);
    EXPECT_EQ(server.seen().size(), 2u);
    server.release();
}

TEST(HttpSessionFactoryTest, oneSharedSessionMadeOnce)
{
    int made = 0;
    HttpSessionFactory factory([&made] {
        ++made;
        return makeNetworkTransport();
    });
    std::vector<std::future<HttpSession*>> takers;
    for (int i = 0; i < 8; ++i)
        takers.push_back(std::async(std::launch::async, [&] { return &factory.noRedirects(); }));
    HttpSession* first = &factory.noRedirects();
    for (auto& taker : takers)
        EXPECT_EQ(taker.get(), first);
    EXPECT_EQ(made, 1);
    EXPECT_NE(factory.make(makeNetworkTransport()).get(), first);
}

} // namespace
} // namespace velmot::platform
