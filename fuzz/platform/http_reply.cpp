// A server's answer as the real transport reads it, served over loopback: its status line, headers,
// chunk framing and body. The first byte picks the body's limit, whether the answer is sent as the
// rest of the input (raw) or built from it with a length, in chunks or ended by the close, its
// status and whether its body is cut short; the second pads its headers with one long line or many
// short ones. Whatever comes: no body is longer than its limit, no request waits for its time-out
// (the server always ends its side), no socket is left open, a built body within every limit
// arrives exactly, one cut short is refused, and framing past its limits ends as such.
#include "FuzzSupport.hpp"

#include "velmot/platform/Http.hpp"
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "tests/RawServer.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

using namespace velmot;
using namespace velmot::platform;
namespace fs = std::filesystem;

namespace {

enum class Framing { raw, length, chunked, close };

// Pieces of an answer, each sent `times` times in a row.
struct Piece {
    std::string bytes;
    size_t times = 1;
};

// The one server of the run: it sends whatever the current input made.
struct Served {
    std::mutex mutex;
    std::vector<Piece> answer;
    size_t connections = 0;
    test::RawServer server { test::RawServer::Writer([this](const std::function<bool(std::string_view)>& send) {
        std::vector<Piece> pieces;
        {
            std::lock_guard lock(mutex);
            pieces = answer;
        }
        // Sent in few writes, so that no small write waits on the client's delayed acknowledgement.
        std::string pending;
        for (const auto& piece : pieces)
            for (size_t n = 0; n < piece.times; ++n) {
                pending += piece.bytes;
                if (pending.size() >= 64 * 1024) {
                    if (!send(pending))
                        return;
                    pending.clear();
                }
            }
        send(pending);
    }) };
};

Served& served()
{
    static Served made;
    return made;
}

// Sockets only: the sanitizers open and close pipes of their own on any thread at any moment (the
// server's thread among them), so a count of every descriptor would race with them.
size_t openSockets()
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        if (fs::read_symlink(entry.path(), error).native().starts_with("socket:"))
            ++count;
    return count;
}

std::string hex(size_t size, bool upper)
{
    char text[32];
    std::snprintf(text, sizeof text, upper ? "%zX" : "%zx", size);
    return text;
}

// Header lines made from the text: one per line of it, each under a name of its own, so that no
// line of the input can say how the body is framed.
std::string headerLines(std::string_view text)
{
    std::string lines;
    size_t count = 0;
    while (!text.empty() && count < 20) {
        size_t end = text.find('\n');
        std::string value(text.substr(0, std::min<size_t>(end, 200)));
        std::erase(value, '\r');
        lines += "X-F" + std::to_string(count++) + ": " + value + "\r\n";
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static constexpr std::array<uint64_t, 8> kLimits = { 0, 1, 16, 100, 1000, 4096, 65536, 1 << 20 };
    static constexpr std::array<int, 4> kStatuses = { 200, 203, 404, 500 };
    if (size < 2)
        return 0;
    auto& s = served();
    const auto framing = static_cast<Framing>(data[0] & 3);
    const uint64_t limit = kLimits[(data[0] >> 2) & 7];
    const int status = kStatuses[(data[0] >> 5) & 3];
    const bool cut = (data[0] & 0x80) != 0;
    const unsigned padKind = data[1] & 3;
    const unsigned padAmount = data[1] >> 2;
    std::string_view rest = fuzz::bytes(data + 2, size - 2);

    // What a built answer must end as: its body, or no answer (with this error, when it is known).
    std::optional<std::string> wholeBody;
    std::optional<UrlError> refusedAs;
    bool refused = false;
    std::vector<Piece> answer;
    if (framing == Framing::raw) {
        answer.push_back({ std::string(rest) });
    } else {
        auto parts = fuzz::parts(rest, 3);
        const std::string body(parts[1]);
        std::string head = "HTTP/1.1 " + std::to_string(status) + " Fine\r\n" + headerLines(parts[0]);
        // The head's bytes read a byte at a time, and its longest line with its line end.
        uint64_t headBytes = head.size();
        uint64_t longestLine = 0;
        std::vector<Piece> padding;
        if (padKind == 2) {
            std::string line = "X-Pad: " + std::string(8000 + padAmount * 8, 'p') + "\r\n";
            longestLine = line.size();
            headBytes += line.size();
            padding.push_back({ line });
        } else if (padKind == 3) {
            // A few lines. A megabyte of them, just within the framing's limit or past it, is the
            // session tests' case: the library reads a head a byte at a time, which takes seconds
            // under the sanitizers, and the search would report it as slow on a busy machine.
            std::string lines;
            while (lines.size() < padAmount * 64u)
                lines += "X-P: v\r\n";
            headBytes += lines.size();
            padding.push_back({ lines });
        }
        std::string framingHeaders;
        std::string sent;
        if (framing == Framing::length) {
            framingHeaders = "Content-Length: " + std::to_string(body.size()) + "\r\n";
            sent = cut ? body.substr(0, body.size() / 2) : body;
            refused = cut && !body.empty();
            if (!cut && body.size() > limit)
                refusedAs = UrlError::dataLengthExceedsMaximum;
        } else if (framing == Framing::chunked) {
            framingHeaders = "Transfer-Encoding: chunked\r\n";
            size_t at = 0;
            for (size_t n = 0; at < body.size(); ++n) {
                size_t piece = parts[2].empty() ? body.size() : 1 + static_cast<uint8_t>(parts[2][n % parts[2].size()]) % 64;
                piece = std::min(piece, body.size() - at);
                sent += hex(piece, n % 2 == 1) + "\r\n" + body.substr(at, piece) + "\r\n";
                at += piece;
            }
            if (cut)
                sent.resize(sent.size() / 2);
            else
                sent += "0\r\n\r\n";
            refused = cut;
            if (!cut && body.size() > limit)
                refusedAs = UrlError::dataLengthExceedsMaximum;
            headBytes += 4; // the first chunk's size line comes before the body moves
        } else {
            framingHeaders = "Connection: close\r\n";
            sent = body;
            if (body.size() > limit)
                refusedAs = UrlError::dataLengthExceedsMaximum;
        }
        headBytes += framingHeaders.size() + 2;
        answer.push_back({ head });
        for (auto& piece : padding)
            answer.push_back(std::move(piece));
        answer.push_back({ framingHeaders + "\r\n" + sent });
        // Framing past its limits ends as such before the body could; framing just within them may
        // meet the body's own limit first, so only what lies clearly on one side is asserted.
        uint64_t total = 0;
        for (const auto& piece : answer)
            total += piece.bytes.size() * piece.times;
        if (longestLine > kFramingLineLimit || headBytes > kFramingLimit)
            refusedAs = kFramingTooLarge;
        else if (headBytes + 64 > kFramingLimit)
            return 0;
        // All told, an answer may bring its body's limit and the framing's.
        if (!refused && !refusedAs && total + 64 <= limit + kFramingLimit)
            wholeBody = body;
    }

    size_t before = openSockets();
    {
        std::lock_guard lock(s.mutex);
        s.answer = std::move(answer);
    }
    HttpRequest request;
    request.url = *Url::parse(s.server.url() + "/reply");
    request.timeout = std::chrono::seconds(20);
    request.bodyLimit = limit;
    auto result = makeNetworkTransport()->perform(request, {});
    s.server.waitUntilClosed(++s.connections);

    auto* response = std::get_if<HttpResponse>(&result);
    auto* error = std::get_if<UrlError>(&result);
    fuzz::check(!error || *error != UrlError::timedOut, "a request to a server that ended its side never times out");
    fuzz::check(!response || response->body.size() <= limit, "no body is longer than its limit");
    if (wholeBody) {
        fuzz::check(response != nullptr, "a body within every limit arrives");
        fuzz::check(response && response->status == status, "its status arrives");
        fuzz::check(response && response->body == *wholeBody, "it arrives exactly");
    }
    if (refused || refusedAs)
        fuzz::check(response == nullptr, "a body cut short or past a limit is refused");
    if (refusedAs)
        fuzz::check(error && *error == *refusedAs, "a refusal says what was past its limit");
    fuzz::check(openSockets() == before, "no socket is left open");
    return 0;
}
