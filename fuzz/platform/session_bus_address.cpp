// The socket a session bus address names (DBUS_SESSION_BUS_ADDRESS, from the environment): never
// longer than the address, and a path it gives, written back as an address, reads as the same path.
#include "FuzzSupport.hpp"

#include "velmot/platform/posix/SessionBus.hpp"

#include <string>

namespace SessionBus = velmot::platform::posix::SessionBus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    auto socket = SessionBus::socketOf(address);
    if (!socket)
        return 0;
    velmot::fuzz::check(socket->size() <= address.size(), "a socket's name is never longer than its address");
    if (!socket->empty() && (*socket)[0] != '\0')
        velmot::fuzz::check(SessionBus::socketOf("unix:path=" + SessionBus::addressValue(*socket)) == socket,
            "a path written as an address reads back as itself");
    return 0;
}
