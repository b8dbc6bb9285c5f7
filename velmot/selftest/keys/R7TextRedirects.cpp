#include "velmot/models/OMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "velmot/selftest/keys/R7Text.hpp"

#include <mutex>

namespace velmot::r7 {

namespace {

std::string hostOf(const loopback::LoopbackServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// Two real servers on 127.0.0.1: the oMLX server, which answers every request with a 307 to the
// other one, and the other one, which must never be asked. `seen` lists the host of every request
// either of them received, in order.
class RedirectStub {
public:
    RedirectStub()
        : other_([this](const loopback::SeenRequest&) {
            note(otherHost_);
            return loopback::Answer(200, "followed", "text/plain");
        })
        , server_([this](const loopback::SeenRequest&) {
            note(serverHost_);
            return loopback::Answer(307, "", "text/plain", { { "Location", other_.url() + "/collect" } });
        })
        , otherHost_(hostOf(other_))
        , serverHost_(hostOf(server_))
    {
    }

    std::vector<std::string> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void forget()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    const std::string& serverHost() const { return serverHost_; }
    const std::string& otherHost() const { return otherHost_; }
    std::string url() const { return server_.url(); }

private:
    void note(const std::string& host)
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(host);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    loopback::LoopbackServer other_;
    loopback::LoopbackServer server_;
    std::string otherHost_;
    std::string serverHost_;
};

// A take on its way to the server, with the key and the audio a redirect must not carry on.
platform::HttpRequest sample(const RedirectStub& stub)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = *platform::Url::parse(stub.url() + "/v1/audio/transcriptions");
    request.headers = { { "Authorization", "Bearer sk-selftest-key" } };
    request.body = "take.wav";
    request.timeout = platform::Seconds(60);
    return request;
}

std::optional<int> statusOf(const platform::HttpRequest& request, platform::HttpSession& session)
{
    try {
        return OMLX::send(request, session).status;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void redirects(Checks& checks, Machine& machine, std::shared_ptr<platform::HttpTransport> transport)
{
    checks.heading("RefuseRedirects");
    RedirectStub stub;
    auto session = machine.http().make(std::move(transport));
    checks.expect(statusOf(sample(stub), *session), std::optional<int>(307), "oMLX: the 307 is the answer");
    checks.expect(stub.seen(), { stub.serverHost() },
        "and neither take, key nor token went on to " + stub.otherHost());
    session->invalidateAndCancel();

    stub.forget();
    auto& shared = OMLX::link(machine.platform().http, machine.platform().keychain).session;
    const bool refused = statusOf(sample(stub), shared) == 307 && stub.seen() == std::vector { stub.serverHost() };
    checks.expect(refused, true, "the session every oMLX request goes out on stops at a redirect too");
}

} // namespace velmot::r7
