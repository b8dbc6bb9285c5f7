#include "velmot/platform/posix/NetworkTransport.hpp"

// The one entry point of the network library, which the executable loads at its first request.
extern "C" __attribute__((visibility("default"))) void velmot_makeNetworkTransport(
    std::shared_ptr<velmot::platform::HttpTransport>* transport)
{
    *transport = velmot::platform::makeNetworkTransport();
}
