#include "velmot/platform/Http.hpp"

#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "RawServer.hpp"
#include "ReadGate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <fstream>

#include <condition_variable>
#include <future>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>

namespace velmot::platform {
namespace {

using namespace std::chrono_literals;
using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using test::RawServer;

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

std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// The n-th piece (from 0) of an answer's body.
using Piece = std::function<std::string(size_t n)>;

Piece repeated(std::string piece)
{
    return [piece = std::move(piece)](size_t) { return piece; };
}

// A body of `pieces` pieces in chunks, ended by the last chunk.
RawServer::Reply chunked(size_t pieces, Piece piece)
{
    return [pieces, piece = std::move(piece)](size_t n) -> std::string {
        if (n == 0)
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (n <= pieces)
            return chunk(piece(n - 1));
        return n == pieces + 1 ? "0\r\n\r\n" : "";
    };
}

// A body of `pieces` pieces with no length, ended by the closing connection.
RawServer::Reply endedByTheClose(size_t pieces, Piece piece)
{
    return [pieces, piece = std::move(piece)](size_t n) -> std::string {
        if (n == 0)
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        return n <= pieces ? piece(n - 1) : "";
    };
}

class HttpSessionTest : public ::testing::Test {
protected:
    // Serves `sent` as the whole answer, once: its body arrives as `body`, or, with no body, the
    // answer is refused as `refusal`.
    void expectServed(const std::string& sent, const std::optional<std::string>& body, UrlError refusal)
    {
        RawServer server([sent](size_t n) { return n == 0 ? sent : std::string(); });
        auto result = session_.perform(requestTo(server.url()));
        if (body) {
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response) << static_cast<int>(*errorOf(result));
            EXPECT_EQ(response->body, *body);
        } else {
            EXPECT_EQ(errorOf(result), refusal);
        }
    }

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

// Bytes are counted as they arrive, whatever the answer says of its length: a body without one
// (chunked, or ended by the closing connection) stops at the limit with the error a declared
// length past the limit gives, and endless headers or framing stop with an error of their own.
TEST_F(HttpSessionTest, anAnswerOfAnyFramingStopsAtItsLimit)
{
    const std::string piece(4096, 'x');
    // 8 MB at most, so that a reader without a limit ends too.
    constexpr size_t kFlood = 2048;
    struct Case {
        const char* name;
        RawServer::Reply reply;
        uint64_t limit;
        std::optional<size_t> body; // the whole body's length when it is within the limit
        UrlError error = UrlError::dataLengthExceedsMaximum; // otherwise
    };
    const Case cases[] = {
        { "chunked, within the limit", chunked(25, repeated(piece)), 200'000, 25 * piece.size() },
        { "chunked, past the limit", chunked(25, repeated(piece)), 50'000, std::nullopt },
        { "chunked without end", chunked(kFlood, repeated(piece)), 50'000, std::nullopt },
        { "ended by the close, within the limit", endedByTheClose(25, repeated(piece)), 200'000, 25 * piece.size() },
        { "ended by the close, past the limit", endedByTheClose(25, repeated(piece)), 50'000, std::nullopt },
        { "ended by the close, without end", endedByTheClose(kFlood, repeated(piece)), 50'000, std::nullopt },
        { "endless headers",
            [&](size_t n) -> std::string {
                if (n == 0)
                    return "HTTP/1.1 200 OK\r\n";
                return n <= kFlood ? "X-Pad: " + piece + "\r\n" : "";
            },
            50'000, std::nullopt, kFramingTooLarge },
        { "one endless header line",
            [&](size_t n) -> std::string {
                if (n == 0)
                    return "HTTP/1.1 200 OK\r\nX-Pad: ";
                return n <= kFlood ? piece : "";
            },
            50'000, std::nullopt, kFramingTooLarge },
        { "one endless chunk size line",
            [&](size_t n) -> std::string {
                if (n == 0)
                    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;x=";
                return n <= kFlood ? piece : "";
            },
            50'000, std::nullopt, kFramingTooLarge },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.reply);
        HttpRequest request = requestTo(server.url() + "/v1/audio/transcriptions", "POST", "take");
        request.bodyLimit = c.limit;
        auto result = session_.perform(request);
        if (c.body) {
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response) << static_cast<int>(*errorOf(result));
            EXPECT_EQ(response->body, std::string(*c.body, 'x'));
        } else {
            EXPECT_EQ(errorOf(result), c.error);
        }
    }
}

// A body without a length grows as it arrives; near its limit it must not take twice the room
// (as doubling would), nor hold its old copy and a new one past the limit.
TEST_F(HttpSessionTest, aBodyWithoutALengthNeverTakesMoreRoomThanItsLimit)
{
    const std::string piece(4096, 'x');
    constexpr uint64_t kLimit = 1'000'000;
    constexpr size_t kPieces = kLimit / 4096; // 999,424 bytes: just within the limit
    // What the string's own rounding of its room may add.
    constexpr size_t kRounding = 64;
    struct Case {
        const char* name;
        RawServer::Reply reply;
    };
    const Case cases[] = {
        { "chunked", chunked(kPieces, repeated(piece)) },
        { "ended by the close", endedByTheClose(kPieces, repeated(piece)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.reply);
        // A request with no body of its own: the server reads all of it, so its close loses nothing.
        HttpRequest request = requestTo(server.url() + "/v1/audio/transcriptions");
        request.bodyLimit = kLimit;
        auto result = session_.perform(request);
        auto* response = std::get_if<HttpResponse>(&result);
        if (!response) {
            ADD_FAILURE() << "no answer: " << static_cast<int>(*errorOf(result));
            continue;
        }
        EXPECT_EQ(response->body.size(), kPieces * piece.size());
        EXPECT_LE(response->body.capacity(), kLimit + kRounding);
    }
}

// The memory this process has taken at most since `reset` was last called: the kernel's
// high-water mark, brought down to what is resident now.
class PeakMemory {
public:
    PeakMemory() { reset(); }
    void reset()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = field("VmRSS:");
    }
    uint64_t risenBytes() const { return (field("VmHWM:") - std::min(base_, field("VmHWM:"))) * 1024; }

private:
    static uint64_t field(const std::string& name)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(name))
                return std::stoull(line.substr(name.size()));
        return 0;
    }
    uint64_t base_ = 0;
};

// A long answer arrives whole and in order, whatever its framing, and whether or not a temporary
// file can take what does not stay in memory.
TEST_F(HttpSessionTest, aLongAnswerArrivesWholeAndInOrder)
{
    constexpr size_t kPieces = 800; // 3.2 MB, past what stays in memory
    const Piece piece = [](size_t n) { return std::string(4096, static_cast<char>('a' + n % 26)); };
    std::string whole;
    for (size_t n = 0; n < kPieces; ++n)
        whole += piece(n);
    struct Framing {
        const char* name;
        RawServer::Reply reply;
    };
    const Framing framings[] = {
        { "chunked", chunked(kPieces, piece) },
        { "ended by the close", endedByTheClose(kPieces, piece) },
        { "with its length",
            [&](size_t n) -> std::string {
                if (n == 0)
                    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n\r\n";
                return n <= kPieces ? piece(n - 1) : "";
            } },
    };
    struct Place {
        const char* name;
        std::optional<std::string> tmpdir;
        rlim_t fileSize; // the largest file this process may write
    };
    const Place places[] = {
        { "a temporary folder", std::nullopt, RLIM_INFINITY },
        { "no temporary folder", "/nonexistent/velmot-test", RLIM_INFINITY },
        { "a temporary file that fills up", std::nullopt, 1 << 20 },
    };
    ::signal(SIGXFSZ, SIG_IGN); // a file past its size fails its write instead
    for (const auto& place : places) {
        std::optional<ScopedEnv> tmpdir;
        if (place.tmpdir)
            tmpdir.emplace("TMPDIR", *place.tmpdir);
        rlimit before {};
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = std::min(place.fileSize, before.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        for (const auto& framing : framings) {
            SCOPED_TRACE(std::string(place.name) + ", " + framing.name);
            RawServer server(framing.reply);
            auto result = session_.perform(requestTo(server.url()));
            auto* response = std::get_if<HttpResponse>(&result);
            if (!response) {
                ADD_FAILURE() << "no answer: " << static_cast<int>(*errorOf(result));
                continue;
            }
            EXPECT_TRUE(response->body == whole) << response->body.size() << " bytes";
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
    }
    ::signal(SIGXFSZ, SIG_DFL);
}

// A server that floods an answer cannot make Velmot grow by its limit: the bytes before the cut
// were never held in memory.
TEST_F(HttpSessionTest, anAnswerCutOffAtItsLimitNeverHeldItsBytesInMemory)
{
    constexpr uint64_t kLimit = uint64_t { 32 } << 20;
    // Sent from one buffer, so that the server itself takes no memory while it floods.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece = chunk(std::string(64 * 1024, 'x'));
    RawServer server(RawServer::Writer([&](const std::function<bool(std::string_view)>& send) {
        if (!send(head))
            return;
        for (uint64_t sent = 0; sent < 2 * kLimit; sent += 64 * 1024)
            if (!send(piece))
                return;
        send("0\r\n\r\n");
    }));
    HttpRequest request = requestTo(server.url() + "/v1/audio/transcriptions");
    request.bodyLimit = kLimit;
    PeakMemory peak;
    EXPECT_EQ(errorOf(session_.perform(request)), UrlError::dataLengthExceedsMaximum);
    EXPECT_LT(peak.risenBytes(), kLimit / 4);
}

// The status line, the headers and a chunk's framing stop at their own limits as they arrive (a
// line of 8 KB, 1 MB in all), whatever the body's limit, with an error that names them and with
// little memory taken; framing within those limits is read whole, however many pieces it comes in.
// Each flood ends by itself after a few megabytes, so a reader that keeps reading ends too.
TEST_F(HttpSessionTest, framingStopsAtItsLimitsAsItArrives)
{
    constexpr size_t kFlood = 2 << 20;
    constexpr uint64_t kLine = kFramingLineLimit;
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string chunkedHead = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string ok = "Content-Length: 2\r\n\r\nok";
    // `start`, then `unit` over and over until the flood's size, then `end`.
    auto flood = [](std::string start, std::string unit, std::string end = {}) {
        return RawServer::Writer([=](const std::function<bool(std::string_view)>& send) {
            std::string many;
            while (many.size() < 64 * 1024)
                many += unit;
            if (!send(start))
                return;
            for (size_t sent = 0; sent < kFlood; sent += many.size())
                if (!send(many))
                    return;
            send(end);
        });
    };
    auto whole = [](std::string answer) {
        return RawServer::Writer([answer = std::move(answer)](const std::function<bool(std::string_view)>& send) {
            send(answer);
        });
    };
    std::string oneByteChunks;
    for (int n = 0; n < 200'000; ++n)
        oneByteChunks += "1\r\n" + std::string(1, static_cast<char>('a' + n % 26)) + "\r\n";
    std::string oneByteBody;
    for (int n = 0; n < 200'000; ++n)
        oneByteBody += static_cast<char>('a' + n % 26);
    std::string headersWithinTheLimit = head;
    while (headersWithinTheLimit.size() + 300 < kFramingLimit)
        headersWithinTheLimit += "X-Pad: " + std::string(240, 'p') + "\r\n";

    struct Case {
        const char* name;
        RawServer::Writer writer;
        std::optional<std::string> body; // the body of an answer within the limits
    };
    const Case cases[] = {
        { "one endless header line", flood(head + "X-Pad: ", "x"), std::nullopt },
        { "a flood of short header lines", flood(head, "X:1\r\n", "\r\n" + ok), std::nullopt },
        { "one endless chunk size line", flood(chunkedHead + "1;x=", "x"), std::nullopt },
        { "an endless chunk size line after the first chunk", flood(chunkedHead + chunk("ab") + "1;x=", "x"),
            std::nullopt },
        { "endless answers of 100 Continue", flood("", "HTTP/1.1 100 Continue\r\n\r\n", head + ok), std::nullopt },
        { "headers just within their limit", whole(headersWithinTheLimit + ok), "ok" },
        { "a header line of the longest length", whole(head + "X-Pad: " + std::string(kLine - 9, 'p') + "\r\n" + ok),
            "ok" },
        { "a status line of the longest length",
            whole("HTTP/1.1 200 " + std::string(kLine - 15, 'r') + "\r\n" + ok), "ok" },
        { "more framing than its limit in one-byte chunks", whole(chunkedHead + oneByteChunks + "0\r\n\r\n"),
            oneByteBody },
        // Last: the library matches the status line with a pattern whose depth grows with the line.
        { "one endless status line", flood("HTTP/1.1 200 ", "x"), std::nullopt },
    };
    PeakMemory peak;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.writer);
        peak.reset();
        auto result = session_.perform(requestTo(server.url() + "/v1/audio/transcriptions"));
        if (c.body) {
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response) << static_cast<int>(*errorOf(result));
            EXPECT_TRUE(response->body == *c.body) << response->body.size() << " bytes";
        } else {
            EXPECT_EQ(errorOf(result), kFramingTooLarge);
            EXPECT_LT(peak.risenBytes(), uint64_t { 48 } << 20);
        }
    }
}

// Bytes that keep coming never let the idle time-out run out: an answer in one-byte chunks without
// end, or a body that trickles in, ends at the request's own time limit, as a time-out, with
// little memory taken. A reply given more time than its idle time-out arrives whole.
TEST_F(HttpSessionTest, anAnswerThatKeepsComingEndsAtTheRequestsTimeLimit)
{
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string crumbs;
    while (crumbs.size() < 64 * 1024)
        crumbs += "1\r\na\r\n";
    // One byte every 20 ms, for as long as the client reads (20 s in all at most).
    auto trickled = [](std::string head, size_t bytes) {
        return RawServer::Writer([=](const std::function<bool(std::string_view)>& send) {
            if (!send(head))
                return;
            for (size_t n = 0; n < bytes; ++n) {
                std::this_thread::sleep_for(20ms);
                if (!send("x"))
                    return;
            }
        });
    };
    struct Case {
        const char* name;
        RawServer::Writer writer;
        std::optional<Seconds> replyTimeout;
        std::optional<std::string> body; // the body of an answer given time enough
    };
    const Case cases[] = {
        { "one-byte chunks without end",
            RawServer::Writer([&](const std::function<bool(std::string_view)>& send) {
                if (send(chunkedHead))
                    while (send(crumbs)) { }
            }),
            std::nullopt, std::nullopt },
        { "a body that trickles in", trickled("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 1000), std::nullopt,
            std::nullopt },
        { "headers that trickle in", trickled("HTTP/1.1 200 OK\r\nX-Slow: ", 1000), std::nullopt, std::nullopt },
        { "a body given time enough", trickled("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", 20), 60s,
            std::string(20, 'x') },
    };
    PeakMemory peak;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.writer);
        HttpRequest request = requestTo(server.url() + "/v1/models/status");
        request.timeout = 300ms;
        request.replyTimeout = c.replyTimeout;
        peak.reset();
        auto result = session_.perform(request);
        if (c.body) {
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response) << static_cast<int>(*errorOf(result));
            EXPECT_EQ(response->body, *c.body);
        } else {
            EXPECT_EQ(errorOf(result), UrlError::timedOut);
            EXPECT_LT(peak.risenBytes(), uint64_t { 32 } << 20);
        }
    }
}

// A Content-Length says one whole number of bytes, or the answer frames nothing and is refused
// before its body is read: a negative one, one past 2^64, two that differ, or none at all (an
// empty one is no length to read to the close by). The same length
// given twice, or as a list of itself, is one length.
TEST_F(HttpSessionTest, anAnswerWhoseLengthIsNotOneNumberIsRefused)
{
    struct Case {
        const char* name;
        std::string headers;
        std::optional<std::string> body; // nothing: refused
    };
    const Case cases[] = {
        { "negative", "Content-Length: -5\r\n", std::nullopt },
        { "2^64", "Content-Length: 18446744073709551616\r\n", std::nullopt },
        { "far past 2^64", "Content-Length: 99999999999999999999999999\r\n", std::nullopt },
        { "two that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt },
        { "a list that differs", "Content-Length: 5, 6\r\n", std::nullopt },
        { "a sign", "Content-Length: +5\r\n", std::nullopt },
        { "not a number", "Content-Length: five\r\n", std::nullopt },
        { "a number and more", "Content-Length: 5x\r\n", std::nullopt },
        { "empty", "Content-Length:\r\n", std::nullopt },
        { "blank", "content-length: \t \r\n", std::nullopt },
        { "one length", "Content-Length: 5\r\n", "hello" },
        { "the same length twice", "Content-Length: 5\r\ncontent-length: 5\r\n", "hello" },
        { "a list of the same length", "Content-Length: 5 , 5\r\n", "hello" },
        { "leading zeros", "Content-Length: 0005\r\n", "hello" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectServed("HTTP/1.1 200 OK\r\nConnection: close\r\n" + c.headers + "\r\nhello", c.body,
            UrlError::badServerResponse);
    }
    EXPECT_EQ(refusedAnswer(UrlError::badServerResponse),
        "is malformed: its Content-Length is not one whole number of bytes");
}

// A connection that ends before the answer's framing does brings no answer: chunks without their
// last chunk (the close falling between two of them, or inside one), or fewer bytes than the length
// said. Only an answer framed by the close itself ends with it.
TEST_F(HttpSessionTest, anAnswerCutShortByTheCloseIsRefused)
{
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string sent;
        std::optional<std::string> body; // nothing: refused
    };
    const Case cases[] = {
        { "chunks, the close between two", chunkedHead + chunk("hello") + chunk("world"), std::nullopt },
        { "chunks, the close after a line end", chunkedHead + chunk("hello") + "5\r\n", std::nullopt },
        { "chunks, the close inside one", chunkedHead + chunk("hello") + "5\r\nwor", std::nullopt },
        { "chunks, the close inside a line end", chunkedHead + chunk("hello") + "5\r\nworld\r", std::nullopt },
        { "chunks, a line end that is not one", chunkedHead + chunk("hello") + "5\r\nworldXX0\r\n\r\n", std::nullopt },
        { "a length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", std::nullopt },
        { "chunks with their last chunk", chunkedHead + chunk("hello") + chunk("world") + "0\r\n\r\n", "helloworld" },
        { "one-byte chunks, a zero among them, and an extension", chunkedHead + chunk("0") + chunk("1") + "000;x=y\r\n\r\n", "01" },
        { "ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhelloworld", "helloworld" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectServed(c.sent, c.body, UrlError::networkConnectionLost);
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

// The session looks at the stop before it hands the request on; a stop that lands after that look
// and before the connection opens is the transport's to see: the request ends at once, sending
// nothing, instead of waiting for its time-out.
TEST_F(HttpSessionTest, aStopBeforeTheConnectionOpensSendsNothing)
{
    LoopbackServer server([](const SeenRequest&) { return Answer {}; });
    server.stall();
    auto transport = makeNetworkTransport();
    std::stop_source stopped;
    stopped.request_stop();
    for (std::string method : { "GET", "POST" }) {
        SCOPED_TRACE(method);
        HttpRequest request = requestTo(server.url(), method, method == "POST" ? "take" : "");
        request.timeout = 2s;
        EXPECT_EQ(errorOf(transport->perform(request, stopped.get_token())), UrlError::cancelled);
    }
    EXPECT_TRUE(server.seen().empty());
    server.release();
}

// A name is looked up on a thread of the request's own, because the resolver cannot be
// interrupted: a stop while the lookup is held (here, by the kernel at the hosts file) ends the
// request at once, and the lookup finishes on its own afterwards.
TEST_F(HttpSessionTest, aStopWhileTheHostNameIsLookedUpEndsTheRequestAtOnce)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    test::ReadGate gate({ "/etc/hosts" }, [&](const std::filesystem::path&, int) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    if (!gate.watching())
        GTEST_SKIP() << "reads of the hosts file cannot be held here";
    auto letGo = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    LoopbackServer server([](const SeenRequest&) { return Answer { 200, "here", "text/plain" }; });
    const std::string byName = "http://localhost:" + std::to_string(server.port());

    std::stop_source caller;
    auto held = std::async(std::launch::async, [&] { return session_.perform(requestTo(byName), caller.get_token()); });
    while (gate.seen() == 0)
        std::this_thread::yield();
    caller.request_stop();
    // Bounded only so that a request that waits for the lookup fails the test instead of hanging it.
    bool ended = held.wait_for(60s) == std::future_status::ready;
    letGo();
    EXPECT_TRUE(ended) << "the request waited for the lookup";
    EXPECT_EQ(errorOf(held.get()), UrlError::cancelled);
    EXPECT_TRUE(server.seen().empty());

    // Unheld, the same name reaches the server at the address it stands for.
    auto result = session_.perform(requestTo(byName));
    auto* response = std::get_if<HttpResponse>(&result);
    ASSERT_TRUE(response) << static_cast<int>(*errorOf(result));
    EXPECT_EQ(response->body, "here");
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
