#pragma once

#include "velmot/platform/kit/LoopbackServer.hpp"

namespace velmot::loopback {

// A running server behind `LoopbackServer`. Its one maker is built with cpp-httplib and OpenSSL
// (LoopbackEngine.cpp), into the tests and into the network library, never into a header; the
// executable reaches it through that library (LoopbackLoader.cpp).
class LoopbackServer::Engine {
public:
    virtual ~Engine() = default;
    virtual int port() const = 0;
    virtual bool secure() const = 0;
    virtual std::vector<SeenRequest> seen() const = 0;
    virtual std::string certificatePem() const = 0;
    virtual void stall() = 0;
    virtual void release() = 0;
};

// Binds and starts a server; throws std::runtime_error when it cannot.
std::unique_ptr<LoopbackServer::Engine> startEngine(LoopbackServer::Handler handler, LoopbackServer::Tls tls);

} // namespace velmot::loopback
