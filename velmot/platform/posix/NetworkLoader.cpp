#include "velmot/platform/posix/LibraryBeside.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"

namespace velmot::platform {

namespace {

// HTTP and TLS (cpp-httplib, OpenSSL) live there, so that a command that sends no request does
// not load them.
using Entry = void (*)(std::shared_ptr<HttpTransport>*);

// Without the library every request fails as one that cannot be sent.
class Unavailable final : public HttpTransport {
public:
    HttpResult perform(const HttpRequest&, std::stop_token) override { return UrlError::unknown; }
};

} // namespace

std::shared_ptr<HttpTransport> makeNetworkTransport()
{
    static const auto entry = reinterpret_cast<Entry>(entryBesideExecutable(std::string(kNetworkLibrary), "velmot_makeNetworkTransport"));
    std::shared_ptr<HttpTransport> transport;
    if (entry)
        entry(&transport);
    if (!transport)
        transport = std::make_shared<Unavailable>();
    return transport;
}

} // namespace velmot::platform
