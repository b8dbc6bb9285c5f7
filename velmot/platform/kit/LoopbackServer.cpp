/*
 * Passes every call on a LoopbackServer to the engine that its constructor gets from startEngine;
 * when that throws, no server object comes to exist. closedPort uses plain sockets and needs no
 * engine.
 */
#include "velmot/platform/kit/LoopbackEngine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velmot::loopback {

LoopbackServer::LoopbackServer(Handler handler, Tls tls)
    : engine_(startEngine(std::move(handler), tls))
{
}

// Defined here, where Engine is a complete type: unique_ptr cannot delete the incomplete one the
// public header declares.
LoopbackServer::~LoopbackServer() = default;

int LoopbackServer::port() const { return engine_->port(); }

std::string LoopbackServer::url() const
{
    return std::string(engine_->secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(engine_->port());
}

std::vector<SeenRequest> LoopbackServer::seen() const { return engine_->seen(); }
std::string LoopbackServer::certificatePem() const { return engine_->certificatePem(); }
void LoopbackServer::stall() { engine_->stall(); }
void LoopbackServer::release() { engine_->release(); }

int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so bind picks a free port and getsockname writes it back
    // into address.
    bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!found)
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

} // namespace velmot::loopback
