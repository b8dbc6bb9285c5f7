#pragma once

#include "velmot/platform/Http.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

namespace loopback {
    class LoopbackServer;
}

// A chat-completions server for the self-check: real HTTP servers on 127.0.0.1 answer every
// request with the status and JSON text the check chose, and record what they were sent. Three
// of them: the one the client is pointed at (`url()`), a self-signed TLS twin that nothing trusts
// (`secureUrl()`) and another host that a redirect names, reached as "localhost", which must see
// nothing while redirects are refused. What a server cannot play goes through `inProcess()`: the
// time-out a request carries and a time-out failure that would otherwise cost real seconds.
// Nothing leaves this machine. Any thread; the state is read and written under one lock.
class ChatStub {
public:
    // Statuses that are failures below HTTP. A server answers them with 500; the in-process
    // session fails the request with the time-out or the untrusted certificate.
    static constexpr int kTimedOut = -2;
    static constexpr int kUntrusted = -1;
    // A 307 answers with a redirect to the other host, unless the request went there already.
    static constexpr int kRedirect = 307;

    struct Seen {
        std::string host;
        std::string body;
        std::optional<double> timeout; // only the in-process session sees it
        bool operator==(const Seen&) const = default;
    };

    // Starts the three servers; throws std::runtime_error when one cannot start.
    ChatStub();
    ~ChatStub();
    ChatStub(const ChatStub&) = delete;
    ChatStub& operator=(const ChatStub&) = delete;

    // The next answers: status and reply text together.
    void answer(int status, std::string json);
    // Forgets the requests seen.
    void clear();
    std::vector<Seen> seen() const;
    std::vector<std::string> hosts() const;
    std::vector<std::string> bodies() const;
    std::vector<double> timeouts() const;

    // "http://127.0.0.1:<port>", the server to point a client at.
    std::string url() const;
    // The TLS server with a self-signed certificate: a client that checks certificates refuses it.
    std::string secureUrl() const;
    // The name of the host a redirect sends a request to.
    static std::string otherHost() { return "localhost"; }
    // Where a 307 sends a request.
    std::string redirectTarget() const;

    // A session to the servers over the real network transport, redirects refused.
    std::unique_ptr<platform::HttpSession> session(platform::HttpSessionFactory& factory) const;
    // A session answered in this process from the same state, recording each request's time-out.
    std::unique_ptr<platform::HttpSession> inProcess(platform::HttpSessionFactory& factory);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<loopback::LoopbackServer> main_;
    std::unique_ptr<loopback::LoopbackServer> secure_;
    std::unique_ptr<loopback::LoopbackServer> other_;
};

} // namespace velmot
