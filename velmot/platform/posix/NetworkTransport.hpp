#pragma once

#include "velmot/platform/Http.hpp"

namespace velmot::platform {

// The real transport: HTTP and HTTPS over sockets (cpp-httplib with OpenSSL), one connection per
// request, certificates checked against the system's trust store and the host name, redirects
// never followed. The request's time-out bounds connecting, every write and every wait for data.
// An answer's body past its first megabyte waits in an unnamed temporary file until it is whole.
std::shared_ptr<HttpTransport> makeNetworkTransport();

} // namespace velmot::platform
