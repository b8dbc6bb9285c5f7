#include "velmot/platform/kit/LoopbackEngine.hpp"

#include <exception>

// The network library's entry for a loopback server. What stops a server from starting comes
// back as text: no exception crosses into the executable.
extern "C" __attribute__((visibility("default"))) void velmot_startLoopbackEngine(
    std::unique_ptr<velmot::loopback::LoopbackServer::Engine>* engine,
    velmot::loopback::LoopbackServer::Handler* handler, velmot::loopback::LoopbackServer::Tls tls,
    std::string* error)
{
    try {
        *engine = velmot::loopback::startEngine(std::move(*handler), tls);
    } catch (const std::exception& failure) {
        *error = failure.what();
    }
}
