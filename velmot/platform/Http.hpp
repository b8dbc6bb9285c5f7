#pragma once

#include "velmot/platform/Types.hpp"
#include "velmot/platform/Url.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmot::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` in any letter case, if there is one.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method = "GET";
    Url url;
    HttpHeaders headers;
    std::string body;
    // Idle time allowed while connecting, sending and waiting for the next byte of the answer.
    Seconds timeout { 60 };
    // The longest the answer may take from the moment the request is sent to its last byte, so
    // that bytes that keep coming a few at a time cannot hold the request past its time limit;
    // unset, `timeout`. A download that may rightly take longer sets its own. Past it the
    // request ends as timedOut.
    std::optional<Seconds> replyTimeout;
    // The most bytes of an answer's body read, counted as they arrive whatever its framing; a
    // longer one ends as dataLengthExceedsMaximum, and so does an answer whose headers and
    // framing alone run past their own allowance (1 MB beyond this).
    uint64_t bodyLimit = kReplyLimit;

    static constexpr uint64_t kReplyLimit = uint64_t { 64 } << 20;
};

struct HttpResponse {
    int status = 0;
    std::string httpVersion;
    HttpHeaders headers;
    std::string body;
};

// Why a request got no HTTP answer, with the codes the system's URL loading gives them.
enum class UrlError : int {
    cancelled = -999,
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataNotAllowed = -1020,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    certificateBadDate = -1201,
    certificateUntrusted = -1202,
    certificateUnknownRoot = -1203,
    certificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
    clientCertificateRequired = -1206,
    unknown = -1,
};

using HttpResult = std::variant<HttpResponse, UrlError>;

// Carries one request to its server and the answer back. A transport never follows a redirect:
// a 3xx is an answer like any other. Any thread; blocks the calling thread until the answer,
// a failure, or `stop` (which ends the request as cancelled).
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResult perform(const HttpRequest& request, std::stop_token stop) = 0;
};

// Requests over one transport. Nothing is kept between requests (no cookies, no cache, no
// credentials) and no redirect is followed: a 3xx reaches the caller as the final answer and
// nothing is sent to its target. Any thread; perform blocks the calling thread.
class HttpSession {
public:
    explicit HttpSession(std::shared_ptr<HttpTransport> transport);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    HttpResult perform(const HttpRequest& request, std::stop_token stop = {});
    // Ends the requests in flight as cancelled, and every later one at once.
    void invalidateAndCancel();

private:
    std::shared_ptr<HttpTransport> transport_;
    std::stop_source invalidated_;
};

// Makes sessions. Any thread.
class HttpSessionFactory {
public:
    using TransportMaker = std::function<std::shared_ptr<HttpTransport>()>;
    // `makeTransport` gives the transport of the shared session, at its first use.
    explicit HttpSessionFactory(TransportMaker makeTransport);
    HttpSessionFactory(const HttpSessionFactory&) = delete;
    HttpSessionFactory& operator=(const HttpSessionFactory&) = delete;

    // The one process-wide session every oMLX request goes out on, made at first use.
    HttpSession& noRedirects();
    std::unique_ptr<HttpSession> make(std::shared_ptr<HttpTransport> transport);

private:
    TransportMaker makeTransport_;
    std::once_flag made_;
    std::unique_ptr<HttpSession> shared_;
};

} // namespace velmot::platform
