// The only file of the program that includes httplib.h: it is heavy to compile.
#include "velmot/platform/posix/NetworkTransport.hpp"

#include "velmot/platform/posix/ArrivingBody.hpp"
#include "velmot/platform/HttpFraming.hpp"

#include <httplib.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmot::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kUploadChunk = 64 * 1024;
constexpr size_t kReadBuffer = 64 * 1024;
// What an answer's status line, headers and chunk framing may add, all told, to its body's limit.
constexpr uint64_t kFramingAllowance = kFramingLimit;
constexpr Seconds kDefaultTimeout { 60 };
// A failure this close to the time-out after the last byte moved counts as the time-out itself:
// the socket's own wait ends a hair early or late.
constexpr double kTimeoutSlack = 0.9;

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

bool sameName(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// A header with a line break or a NUL would end its line early and smuggle in others: such a
// request is not sent.
bool fitsOnOneLine(const std::pair<std::string, std::string>& header)
{
    constexpr std::string_view breaks("\r\n\0", 3);
    return header.first.find_first_of(breaks) == std::string::npos
        && header.second.find_first_of(breaks) == std::string::npos;
}

// The verification result OpenSSL kept for a refused certificate, as the system names it.
UrlError certificateError(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return UrlError::certificateBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UrlError::certificateNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return UrlError::certificateUnknownRoot;
    default: // self-signed, a name that does not match, a broken chain
        return UrlError::certificateUntrusted;
    }
}

// Why a request got no answer, from cpp-httplib's error. A read, a write, a connect or a TLS
// handshake that failed once the time-out had passed since the last byte moved is the time-out:
// cpp-httplib reports a socket wait that ran out as a plain read or write failure.
UrlError failure(httplib::Error error, bool stalled, const httplib::SSLClient* tls)
{
    switch (error) {
    case httplib::Error::Canceled:
        return UrlError::cancelled;
    case httplib::Error::ConnectionTimeout:
        return UrlError::timedOut;
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
        return stalled ? UrlError::timedOut : UrlError::cannotConnectToHost;
    case httplib::Error::Read:
    case httplib::Error::Write:
        return stalled ? UrlError::timedOut : UrlError::networkConnectionLost;
    case httplib::Error::SSLConnection:
        return stalled ? UrlError::timedOut : UrlError::secureConnectionFailed;
    case httplib::Error::SSLLoadingCerts:
        return UrlError::secureConnectionFailed;
    case httplib::Error::SSLServerVerification:
        return certificateError(tls ? tls->get_openssl_verify_result() : X509_V_OK);
    default:
        return UrlError::unknown;
    }
}

// The Host header as the URL names it: brackets of an IP literal kept, a default port left out.
std::string hostHeader(const Url& url, bool secure)
{
    std::string host = *url.host;
    if (url.port && *url.port != (secure ? 443u : 80u))
        host += ":" + std::to_string(*url.port);
    return host;
}

HttpResponse answer(httplib::Response& response, std::string body)
{
    HttpResponse result;
    result.status = response.status;
    result.httpVersion = response.version;
    for (const auto& [name, value] : response.headers)
        result.headers.emplace_back(name, value);
    result.body = std::move(body);
    return result;
}

// The bytes one answer may still bring, all counted as they arrive: its status line, headers and
// framing as well as its body, whatever the answer says of its own length. Framing is counted on
// its own as well: the library reads it a byte at a time (the status line, each header line, each
// chunk's size line and line end) and its body in pieces, so the bytes read one at a time since
// the body last moved are framing, and those since the last line end are a line of it.
//
// It also follows the framing's lines for the end of an answer in chunks: the library takes a line
// end that is cut short or is not one for the end of the chunks, so an answer whose connection
// closed inside a line end would pass as whole. The last chunk (a size of zero) and the empty line
// after it, with only trailers between, are read only at a true end.
//
// And the time the answer may take from its first byte to its last: bytes that keep coming never
// let an idle time-out run out, so an answer in crumbs (a chunk of one byte after another) ends at
// the request's own time limit instead.
struct Budget {
    uint64_t left = 0;
    bool spent = false;
    SteadyClock::duration replyTime {};
    std::optional<SteadyClock::time_point> replyEnds {};
    bool late = false;
    uint64_t framing = 0;
    uint64_t line = 0;
    bool framingSpent = false;
    bool lastChunk = false;
    bool chunksEnded = false;
    std::string lineHead {}; // the first bytes of the framing line being read
    // A header "Content-Length:" with nothing after it, which the library drops unseen.
    bool blankLength = false;
    // Follows a line for "Content-Length:" (in any case) with only blanks after it.
    struct LengthLine {
        static constexpr std::string_view kName = "content-length:";
        size_t matched = 0;
        bool other = false; // another header, or a value after the name
        void take(char byte)
        {
            if (other || byte == '\n')
                return;
            if (matched < kName.size())
                other = std::tolower(static_cast<unsigned char>(byte)) != kName[matched++];
            else
                other = byte != ' ' && byte != '\t' && byte != '\r';
        }
        bool blank() const { return matched == kName.size() && !other; }
    };
    LengthLine lengthLine {};

    // Before each wait for more of the answer: false once its time is up. The first wait, once the
    // request is sent, starts it.
    bool inTime(SteadyClock::time_point now)
    {
        if (!replyEnds)
            replyEnds = now + replyTime;
        late = late || now >= *replyEnds;
        return !late;
    }
    // The longest the next wait for the answer may take, within `idle`.
    int waitMs(int idle) const
    {
        if (!replyEnds)
            return idle;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*replyEnds - SteadyClock::now()).count() + 1;
        return static_cast<int>(std::clamp<long long>(left, 0, idle));
    }
    // The body moved: the framing before it is done with.
    void bodyMoved()
    {
        framing = 0;
        line = 0;
        lastChunk = false;
        chunksEnded = false;
        lineHead.clear();
        lengthLine = {};
    }
    // Charges one byte of framing; false once the framing or its line runs past its limit.
    bool framingByte(char byte)
    {
        ++framing;
        if (lineHead.size() < kLineHead)
            lineHead += byte;
        lengthLine.take(byte);
        if (byte == '\n')
            lineEnded();
        line = byte == '\n' ? 0 : line + 1;
        // A line may hold kFramingLineLimit bytes with its line end.
        framingSpent = framing > kFramingLimit || line >= kFramingLineLimit;
        return !framingSpent;
    }

private:
    static constexpr size_t kLineHead = 8;

    void lineEnded()
    {
        blankLength = blankLength || lengthLine.blank();
        lengthLine = {};
        if (lineHead == "\r\n" || lineHead == "\n")
            chunksEnded = lastChunk;
        else if (!lastChunk)
            lastChunk = isLastChunk(lineHead);
        lineHead.clear();
    }
    // "0", any more zeros, then the line end or an extension.
    static bool isLastChunk(std::string_view head)
    {
        size_t zeros = head.find_first_not_of('0');
        return zeros > 0 && zeros != std::string_view::npos && !std::isxdigit(static_cast<unsigned char>(head[zeros]));
    }
};

// The answer's side of one connection, plain or TLS, read through a buffer, with every byte handed
// on charged to a budget: a read past it fails, so no header, chunk line or body without a length
// is read without end. Waits are bounded by the time-out, as the library's own streams bound them.
class CountedStream final : public httplib::Stream {
public:
    CountedStream(int socket, SSL* tls, Seconds timeout, Budget& budget)
        : socket_(socket)
        , tls_(tls)
        , waitMs_(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()))
        , budget_(budget)
        , buffer_(kReadBuffer)
    {
        if (tls_)
            SSL_clear_mode(tls_, SSL_MODE_AUTO_RETRY);
    }

    bool is_readable() const override
    {
        return held() > 0 || (tls_ && SSL_pending(tls_) > 0) || ready(POLLIN, budget_.waitMs(waitMs_));
    }
    bool is_writable() const override { return ready(POLLOUT, waitMs_); }

    ssize_t read(char* data, size_t size) override
    {
        if (budget_.spent || budget_.framingSpent || budget_.late)
            return -1;
        if (size == 0)
            return 0;
        if (held() == 0) {
            // The clock is read once a buffer, not once a byte.
            if (!budget_.inTime(SteadyClock::now()))
                return -1;
            ssize_t n = tls_ ? readTls() : readPlain();
            if (n < 0)
                budget_.inTime(SteadyClock::now()); // a wait the answer's time cut short
            if (n <= 0)
                return n;
            start_ = 0;
            end_ = static_cast<size_t>(n);
        }
        // The library asks for one byte only while it reads a line.
        bool line = size == 1;
        size = std::min(size, held());
        if (line && !budget_.framingByte(buffer_[start_]))
            return -1;
        if (size > budget_.left) {
            budget_.spent = true;
            return -1;
        }
        if (!line)
            budget_.bodyMoved();
        std::copy_n(buffer_.data() + start_, size, data);
        start_ += size;
        budget_.left -= size;
        return static_cast<ssize_t>(size);
    }

    ssize_t write(const char* data, size_t size) override
    {
        if (!is_writable())
            return -1;
        if (!tls_) {
            ssize_t n;
            do
                n = ::send(socket_, data, size, MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
            return n;
        }
        int length = static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max()));
        for (;;) {
            int n = SSL_write(tls_, data, length);
            if (n > 0)
                return n;
            if (SSL_get_error(tls_, n) != SSL_ERROR_WANT_WRITE || !is_writable())
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return socket_; }

private:
    bool ready(short events, int waitMs) const
    {
        pollfd wanted { socket_, events, 0 };
        int n;
        do
            n = ::poll(&wanted, 1, waitMs);
        while (n < 0 && errno == EINTR);
        return n > 0 && (wanted.revents & (events | POLLHUP | POLLERR)) != 0;
    }

    size_t held() const { return end_ - start_; }

    // Fills the empty buffer with what the connection has, once it has something.
    ssize_t readPlain()
    {
        if (!ready(POLLIN, budget_.waitMs(waitMs_)))
            return -1;
        ssize_t n;
        do
            n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t readTls()
    {
        int length = static_cast<int>(buffer_.size());
        for (;;) {
            if (SSL_pending(tls_) <= 0 && !ready(POLLIN, budget_.waitMs(waitMs_)))
                return -1;
            int n = SSL_read(tls_, buffer_.data(), length);
            if (n > 0)
                return n;
            int error = SSL_get_error(tls_, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error != SSL_ERROR_WANT_READ)
                return -1;
        }
    }

    int socket_;
    SSL* tls_;
    int waitMs_;
    Budget& budget_;
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
};

// A client whose answers are read through a counted stream.
template <class Client> class CountedClient final : public Client {
public:
    CountedClient(const std::string& host, int port, Seconds timeout, Budget& budget)
        : Client(host, port)
        , timeout_(timeout)
        , budget_(budget)
    {
    }

private:
    bool process_socket(const typename Client::Socket& socket, std::function<bool(httplib::Stream&)> callback) override
    {
        SSL* tls = nullptr;
        if constexpr (std::is_same_v<Client, httplib::SSLClient>)
            tls = socket.ssl;
        CountedStream stream(socket.sock, tls, timeout_, budget_);
        return callback(stream);
    }

    Seconds timeout_;
    Budget& budget_;
};

// The stop of one request, seen wherever the request is: before its socket is made (the socket is
// shut as it is made, so it connects to nothing), while it connects, and while it waits for the
// answer. Shutting a socket wakes every wait on it. Each socket is watched through a descriptor of
// its own, so the number shut is never another file's once the client has closed its own. Any
// thread.
class Interruption {
public:
    Interruption() = default;
    ~Interruption()
    {
        for (int own : sockets_)
            ::close(own);
    }
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // As the client makes each socket, before it connects.
    void watch(int socket)
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            ::shutdown(socket, SHUT_RDWR);
        if (int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0); own >= 0)
            sockets_.push_back(own);
    }
    void stop()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (int own : sockets_)
            ::shutdown(own, SHUT_RDWR);
    }
    bool stopped() const { return stopped_; }

private:
    std::mutex mutex_;
    std::atomic<bool> stopped_ = false;
    std::vector<int> sockets_;
};

// Whether the host is written as an address, which needs no lookup.
bool isAddress(const std::string& host)
{
    in6_addr any {};
    return ::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// The addresses a host name stands for, in the resolver's order (empty when it has none), or why
// there are none yet: the stop, or the time-out. The lookup runs on a thread of its own, because a
// name that nobody answers for can hold it for many seconds and the resolver cannot be
// interrupted; the thread finishes on its own, on its own copy of the name.
std::variant<std::vector<std::string>, UrlError> lookUp(const std::string& host, Seconds timeout, std::stop_token stop)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<std::vector<std::string>> addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host] {
            addrinfo hints {};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            std::vector<std::string> addresses;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
                for (auto* at = found; at; at = at->ai_next) {
                    char text[NI_MAXHOST] = {};
                    if (::getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
                        && std::ranges::find(addresses, text) == addresses.end())
                        addresses.emplace_back(text);
                }
                ::freeaddrinfo(found);
            }
            std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::vector<std::string> { host }; // no thread to spare: the library looks it up
    }
    std::unique_lock lock(lookup->mutex);
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
    if (lookup->done.wait_until(lock, stop, deadline, [&] { return lookup->addresses.has_value(); }))
        return std::move(*lookup->addresses);
    return stop.stop_requested() ? UrlError::cancelled : UrlError::timedOut;
}

// A fresh client for one request: nothing is shared with another request (no connection, no
// cookie), redirects are answers, every wait is bounded by `timeout`, and no more than `budget`
// is read.
std::unique_ptr<httplib::ClientImpl> clientFor(const Url& url, bool secure, uint32_t port, Seconds timeout, Budget& budget)
{
    std::unique_ptr<httplib::ClientImpl> client;
    if (secure) {
        auto tls = std::make_unique<CountedClient<httplib::SSLClient>>(url.connectHost(), static_cast<int>(port), timeout, budget);
        tls->enable_server_certificate_verification(true);
        client = std::move(tls);
    } else {
        client = std::make_unique<CountedClient<httplib::ClientImpl>>(url.connectHost(), static_cast<int>(port), timeout, budget);
    }
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    time_t sec = static_cast<time_t>(micros / 1'000'000);
    time_t usec = static_cast<time_t>(micros % 1'000'000);
    client->set_connection_timeout(sec, usec);
    client->set_read_timeout(sec, usec);
    client->set_write_timeout(sec, usec);
    client->set_follow_location(false);
    client->set_keep_alive(false);
    // The path is already percent-encoded; encoding it again would change it.
    client->set_url_encode(false);
    return client;
}

class NetworkTransport final : public HttpTransport {
public:
    HttpResult perform(const HttpRequest& request, std::stop_token stop) override
    {
        const Url& url = request.url;
        std::string scheme = lowered(url.scheme);
        if ((scheme != "http" && scheme != "https") || !url.host || url.host->empty())
            return UrlError::unknown;
        if (!std::ranges::all_of(request.headers, fitsOnOneLine))
            return UrlError::unknown;
        bool secure = scheme == "https";
        uint32_t port = url.port.value_or(secure ? 443 : 80);
        if (port == 0 || port > 65535)
            return UrlError::cannotConnectToHost;
        Seconds timeout = request.timeout > Seconds::zero() ? request.timeout : kDefaultTimeout;
        Budget budget { .left = request.bodyLimit > std::numeric_limits<uint64_t>::max() - kFramingAllowance
                ? std::numeric_limits<uint64_t>::max()
                : request.bodyLimit + kFramingAllowance,
            .replyTime = std::chrono::duration_cast<SteadyClock::duration>(
                request.replyTimeout && *request.replyTimeout > Seconds::zero() ? *request.replyTimeout : timeout) };
        Interruption interruption;
        std::stop_callback onStop(stop, [&interruption] { interruption.stop(); });
        if (interruption.stopped())
            return UrlError::cancelled;
        std::string host = url.connectHost();
        std::vector<std::string> addresses { host };
        if (!isAddress(host)) {
            auto found = lookUp(host, timeout, stop);
            if (auto* error = std::get_if<UrlError>(&found))
                return *error;
            addresses = std::get<std::vector<std::string>>(std::move(found));
            if (addresses.empty())
                return UrlError::cannotConnectToHost;
        }
        SteadyClock::time_point lastActivity = SteadyClock::now();
        auto moved = [&] {
            lastActivity = SteadyClock::now();
            return !interruption.stopped();
        };

        httplib::Headers headers;
        std::string contentType;
        for (const auto& [name, value] : request.headers) {
            if (sameName(name, "Content-Type"))
                contentType = value;
            else
                headers.emplace(name, value);
        }
        if (!headerValue(request.headers, "Host"))
            headers.emplace("Host", hostHeader(url, secure));

        // The answer's body is read only up to its limit, whatever its length says.
        bool tooLong = false;
        httplib::Request plain;
        plain.method = request.method;
        plain.path = url.target();
        plain.headers = headers;
        if (!contentType.empty())
            plain.headers.emplace("Content-Type", contentType);
        plain.progress = [&](uint64_t received, uint64_t length) {
            if (received > request.bodyLimit || length > request.bodyLimit) {
                tooLong = true;
                return false;
            }
            return moved();
        };
        // A length that frames nothing is refused before any of the body is read.
        bool malformed = false;
        plain.response_handler = [&](const httplib::Response& response) {
            std::vector<std::string_view> lengths;
            auto [first, last] = response.headers.equal_range("Content-Length");
            for (auto at = first; at != last; ++at)
                lengths.emplace_back(at->second);
            malformed = budget.blankLength || !oneLength(lengths);
            return !malformed;
        };
        // The body of any framing (a length, chunks, or the end of the connection) is counted here.
        ArrivingBody answerBody(request.bodyLimit);
        plain.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t length) {
            budget.bodyMoved();
            if (answerBody.size() + size > request.bodyLimit) {
                tooLong = true;
                return false;
            }
            answerBody.expect(length);
            answerBody.append(data, size);
            return moved();
        };
        const std::string& body = request.body;
        if (request.method == "POST" && !body.empty()) {
            // Sent in chunks, so that a cancel or a stall is seen while a long take uploads.
            plain.content_length_ = body.size();
            plain.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
                if (!moved())
                    return false;
                sink.write(body.data() + offset, std::min(length, kUploadChunk));
                return moved();
            };
        } else {
            plain.body = body;
        }
        // Each address in turn until one connects, as the library itself does with a name.
        std::unique_ptr<httplib::ClientImpl> client;
        httplib::Result result { nullptr, httplib::Error::Connection };
        for (size_t at = 0; at < addresses.size(); ++at) {
            client = clientFor(url, secure, port, timeout, budget);
            client->set_socket_options([&interruption](socket_t socket) { interruption.watch(socket); });
            if (addresses[at] != host)
                client->set_hostname_addr_map({ { host, addresses[at] } });
            result = client->send(plain);
            bool unconnected = !result
                && (result.error() == httplib::Error::Connection || result.error() == httplib::Error::ConnectionTimeout);
            if (!unconnected || interruption.stopped())
                break;
        }

        if (budget.late)
            return UrlError::timedOut;
        if (malformed)
            return UrlError::badServerResponse;
        if (budget.framingSpent)
            return kFramingTooLarge;
        if (tooLong || budget.spent)
            return UrlError::dataLengthExceedsMaximum;
        if (interruption.stopped() || stop.stop_requested())
            return UrlError::cancelled;
        if (result) {
            if (sameName(result->get_header_value("Transfer-Encoding"), "chunked") && !budget.chunksEnded)
                return UrlError::networkConnectionLost;
            auto whole = answerBody.take();
            if (!whole)
                return UrlError::unknown;
            return answer(*result, std::move(*whole));
        }
        bool stalled = SteadyClock::now() - lastActivity
            >= std::chrono::duration_cast<SteadyClock::duration>(timeout * kTimeoutSlack);
        return failure(result.error(), stalled, dynamic_cast<const httplib::SSLClient*>(client.get()));
    }
};

} // namespace

std::shared_ptr<HttpTransport> makeNetworkTransport() { return std::make_shared<NetworkTransport>(); }

} // namespace velmot::platform
