#pragma once

#include "velmot/platform/Http.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmot::loopback {

// One part of a multipart/form-data body, as the server parsed it.
struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// What a loopback server saw of one request. `target` is the request line's path and query as sent
// (percent-encoding kept). A multipart body reaches the server parsed into `parts` (cpp-httplib
// keeps no raw copy of it), any other body as `body`.
struct SeenRequest {
    std::string method;
    std::string target;
    platform::HttpHeaders headers;
    std::string body;
    std::vector<FormPart> parts;
};

// What a loopback server answers.
struct Answer {
    Answer(int status = 200, std::string body = {}, std::string contentType = "application/json",
        platform::HttpHeaders headers = {})
        : status(status)
        , body(std::move(body))
        , contentType(std::move(contentType))
        , headers(std::move(headers))
    {
    }
    int status;
    std::string body;
    std::string contentType;
    platform::HttpHeaders headers;
};

// A real HTTP server on 127.0.0.1 at a free port, answering every method and path with its
// handler and keeping what it saw, for the self-check and the tests. With TLS it speaks HTTPS with
// a self-signed certificate for 127.0.0.1 made when it starts (valid for a day around now, or
// expired yesterday), which nothing trusts unless a caller names it in SSL_CERT_FILE. Handlers run
// on the server's threads. HTTP and TLS live in the network library, which the executable loads
// when the first server starts; a server that cannot start throws.
class LoopbackServer {
public:
    using Handler = std::function<Answer(const SeenRequest&)>;
    enum class Tls { none, selfSigned, expired };

    explicit LoopbackServer(Handler handler, Tls tls = Tls::none);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" (https with TLS).
    std::string url() const;
    std::vector<SeenRequest> seen() const;
    // The certificate in PEM form; empty without TLS.
    std::string certificatePem() const;

    // From now on every request waits, unanswered, until release() or the server's end: a server
    // that has stopped answering.
    void stall();
    void release();

    class Engine;

private:
    std::unique_ptr<Engine> engine_;
};

// A port on 127.0.0.1 where nothing listens (a server was there a moment ago).
int closedPort();

} // namespace velmot::loopback
