#include "velmot/platform/posix/LibraryBeside.hpp"
#include "velmot/platform/kit/LoopbackEngine.hpp"

#include <stdexcept>

namespace velmot::loopback {

namespace {

// The servers run in the network library with HTTP and TLS, loaded by the first server, so that a
// command that starts none does not load them.
using Entry = void (*)(std::unique_ptr<LoopbackServer::Engine>*, LoopbackServer::Handler*, LoopbackServer::Tls, std::string*);

} // namespace

std::unique_ptr<LoopbackServer::Engine> startEngine(LoopbackServer::Handler handler, LoopbackServer::Tls tls)
{
    static const auto entry = reinterpret_cast<Entry>(
        platform::entryBesideExecutable(std::string(platform::kNetworkLibrary), "velmot_startLoopbackEngine"));
    if (!entry)
        throw std::runtime_error("cannot start a server on 127.0.0.1 without " + std::string(platform::kNetworkLibrary));
    std::unique_ptr<LoopbackServer::Engine> engine;
    std::string error;
    entry(&engine, &handler, tls, &error);
    if (!engine)
        throw std::runtime_error(error.empty() ? "cannot start a server on 127.0.0.1" : error);
    return engine;
}

} // namespace velmot::loopback
