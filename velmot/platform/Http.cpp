/*
 * Looks up headers by name, runs requests over a transport and makes sessions. A session gives its
 * transport one stop token that fires for the caller's stop or for the session's own invalidation,
 * whichever comes first. The factory builds its shared session on the first call that asks for it.
 */
#include "velmot/platform/Http.hpp"

#include <algorithm>
#include <cctype>

namespace velmot::platform {

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name)
{
    auto sameName = [name](const auto& header) {
        return std::ranges::equal(header.first, name, [](unsigned char a, unsigned char b) {
            return std::tolower(a) == std::tolower(b);
        });
    };
    if (auto it = std::ranges::find_if(headers, sameName); it != headers.end())
        return it->second;
    return std::nullopt;
}

HttpSession::HttpSession(std::shared_ptr<HttpTransport> transport)
    : transport_(std::move(transport))
{
}

HttpResult HttpSession::perform(const HttpRequest& request, std::stop_token stop)
{
    std::stop_source either;
    // A callback made on a token that has already stopped runs inside its own constructor, so an
    // earlier stop or invalidation shows in the check below and the transport is never called.
    std::stop_callback byCaller(stop, [&either] { either.request_stop(); });
    std::stop_callback bySession(invalidated_.get_token(), [&either] { either.request_stop(); });
    if (either.stop_requested())
        return UrlError::cancelled;
    return transport_->perform(request, either.get_token());
}

void HttpSession::invalidateAndCancel() { invalidated_.request_stop(); }

HttpSessionFactory::HttpSessionFactory(TransportMaker makeTransport)
    : makeTransport_(std::move(makeTransport))
{
}

HttpSession& HttpSessionFactory::noRedirects()
{
    // If making the transport throws, the flag stays unset and the next call tries again.
    std::call_once(made_, [this] { shared_ = std::make_unique<HttpSession>(makeTransport_()); });
    return *shared_;
}

std::unique_ptr<HttpSession> HttpSessionFactory::make(std::shared_ptr<HttpTransport> transport)
{
    return std::make_unique<HttpSession>(std::move(transport));
}

} // namespace velmot::platform
