/*
 * Answers chat requests with a status and JSON chosen beforehand and keeps a list of what came in.
 * Three loopback servers and the in-process session share one State: each request goes through
 * take(), which records it and reads the current answer in one locked step. A test calls answer(),
 * sends its requests, then reads seen() or one of the lists drawn from it.
 */
#include "velmot/selftest/kit/ChatStub.hpp"

#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "velmot/platform/sim/StubTransport.hpp"

namespace velmot {

namespace {

constexpr const char* kChatPath = "/v1/chat/completions";

// The host of a Host header, without its port.
std::string hostOf(const std::optional<std::string>& header)
{
    if (!header)
        return {};
    std::string host = *header;
    // A bracketed IPv6 host has colons of its own, so it is cut after the bracket: "[::1]:8080"
    // gives "[::1]". Other hosts are cut at the last colon.
    if (host.starts_with('['))
        return host.substr(0, host.find(']') + 1);
    if (auto colon = host.rfind(':'); colon != std::string::npos)
        host.erase(colon);
    return host;
}

} // namespace

// Owned through a shared_ptr that the handlers copy, so it lives for as long as any of them may
// still run.
struct ChatStub::State {
    mutable std::mutex mutex;
    int status = 200;
    std::string json = "{}";
    std::vector<Seen> seen;
    std::string redirect;

    // Records the request and reads what to answer, under the lock.
    std::pair<int, std::string> take(Seen entry)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(entry));
        return { status, json };
    }
};

ChatStub::ChatStub()
    : state_(std::make_shared<State>())
{
    using loopback::Answer;
    using loopback::LoopbackServer;
    // Captures the state and not the ChatStub, so the handlers do not depend on the object's
    // address or lifetime.
    auto serve = [state = state_](bool other) {
        return [state, other](const loopback::SeenRequest& request) {
            // The time-out stays empty, since an HTTP request does not carry the client's limit.
            auto [status, json] = state->take({ hostOf(platform::headerValue(request.headers, "Host")), request.body, {} });
            if (status == kRedirect && !other) {
                // take() has released the mutex by now; locking it again while still held would be
                // undefined for a std::mutex.
                std::lock_guard lock(state->mutex);
                return Answer(kRedirect, "", "text/plain", { { "Location", state->redirect } });
            }
            return Answer(status < 100 ? 500 : status, json);
        };
    };
    main_ = std::make_unique<LoopbackServer>(serve(false));
    secure_ = std::make_unique<LoopbackServer>(serve(false), LoopbackServer::Tls::selfSigned);
    other_ = std::make_unique<LoopbackServer>(serve(true));
    // Needs the port of other_, so it comes after all three servers have been started.
    state_->redirect = redirectTarget();
}

// Defined here because destroying the unique_ptr members needs the full LoopbackServer type, which
// the header only declares.
ChatStub::~ChatStub() = default;

void ChatStub::answer(int status, std::string json)
{
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    state_->json = std::move(json);
}

void ChatStub::clear()
{
    std::lock_guard lock(state_->mutex);
    state_->seen.clear();
}

std::vector<ChatStub::Seen> ChatStub::seen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

std::vector<std::string> ChatStub::hosts() const
{
    std::vector<std::string> out;
    // seen() returns a copy, so the loop runs without the lock while requests may still be
    // arriving.
    for (const auto& entry : seen())
        out.push_back(entry.host);
    return out;
}

std::vector<std::string> ChatStub::bodies() const
{
    std::vector<std::string> out;
    for (const auto& entry : seen())
        out.push_back(entry.body);
    return out;
}

std::vector<double> ChatStub::timeouts() const
{
    std::vector<double> out;
    // Requests that came through a real server have no time-out and are left out, so positions
    // here need not match those in hosts().
    for (const auto& entry : seen())
        if (entry.timeout)
            out.push_back(*entry.timeout);
    return out;
}

std::string ChatStub::url() const { return main_->url(); }
std::string ChatStub::secureUrl() const { return secure_->url(); }

std::string ChatStub::redirectTarget() const
{
    return "http://" + otherHost() + ":" + std::to_string(other_->port()) + kChatPath;
}

std::unique_ptr<platform::HttpSession> ChatStub::session(platform::HttpSessionFactory& factory) const
{
    return factory.make(platform::makeNetworkTransport());
}

std::unique_ptr<platform::HttpSession> ChatStub::inProcess(platform::HttpSessionFactory& factory)
{
    auto answer = [state = state_](const platform::HttpRequest& request) -> platform::HttpResult {
        const std::string host = request.url.host.value_or("");
        auto [status, json] = state->take({ host, request.body, request.timeout.count() });
        // The request has already been recorded, so one that fails here still counts in seen().
        if (status == kTimedOut)
            return platform::UrlError::timedOut;
        if (status == kUntrusted)
            return platform::UrlError::certificateUntrusted;
        platform::HttpResponse response { status, "HTTP/1.1", {}, {} };
        // With no separate servers here, the host in the URL decides. A request already sent to
        // the other host gets the JSON and no Location, so a redirect cannot loop.
        if (status == kRedirect && host != otherHost()) {
            std::lock_guard lock(state->mutex);
            response.headers.emplace_back("Location", state->redirect);
        } else {
            response.body = json;
        }
        return response;
    };
    return factory.make(std::make_shared<platform::sim::StubTransport>(answer));
}

} // namespace velmot
