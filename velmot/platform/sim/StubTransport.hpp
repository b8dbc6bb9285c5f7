#pragma once

#include "velmot/platform/Http.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace velmot::platform::sim {

// A transport whose answers a function of the request gives, for what a socket server cannot see
// (the time-out a request carries) and for answers no server on this machine can give. It keeps
// every request it was handed. Any thread.
class StubTransport final : public HttpTransport {
public:
    using Responder = std::function<HttpResult(const HttpRequest&)>;

    explicit StubTransport(Responder responder)
        : responder_(std::move(responder))
    {
    }

    HttpResult perform(const HttpRequest& request, std::stop_token stop) override
    {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (stop.stop_requested())
            return UrlError::cancelled;
        return responder_(request);
    }

    std::vector<HttpRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Responder responder_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

} // namespace velmot::platform::sim
