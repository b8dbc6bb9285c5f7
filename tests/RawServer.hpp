#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace velmot::test {

// A server on 127.0.0.1 that answers each connection with whatever bytes `reply` gives, piece by
// piece, until it gives none or the client has gone: the framings and the floods a library server
// never sends. The request itself is read up to its blank line and otherwise ignored. Connections
// are served one at a time on a thread of its own.
class RawServer {
public:
    // Called with the piece's number; an empty piece ends the answer (and the connection).
    using Reply = std::function<std::string(size_t piece)>;
    // Writes a whole answer to the connection: false once the client has gone.
    using Writer = std::function<void(const std::function<bool(std::string_view)>& send)>;

    explicit RawServer(Reply reply)
        : RawServer(Writer([reply = std::move(reply)](const std::function<bool(std::string_view)>& send) {
            for (size_t piece = 0;; ++piece) {
                std::string bytes = reply(piece);
                if (bytes.empty() || !send(bytes))
                    return;
            }
        }))
    {
    }
    explicit RawServer(Writer writer)
        : writer_(std::move(writer))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no raw server");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits until `count` connections in all have been answered and closed on the server's side.
    void waitUntilClosed(size_t count) const
    {
        std::unique_lock lock(mutex_);
        closedChanged_.wait(lock, [&] { return closed_ >= count; });
    }

private:
    void serve()
    {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            writer_([client](std::string_view bytes) {
                return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
            });
            // Closing with the request's body still unread would reset the connection and could
            // drop the answer's tail before the client reads it: end the answer, then read on
            // until the client has gone (bounded, should it keep the connection).
            ::shutdown(client, SHUT_WR);
            timeval bound { 5, 0 };
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            while (::recv(client, buffer, sizeof buffer, 0) > 0) { }
            ::close(client);
            {
                std::lock_guard lock(mutex_);
                ++closed_;
            }
            closedChanged_.notify_all();
        }
    }

    Writer writer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable closedChanged_;
    size_t closed_ = 0;
};

} // namespace velmot::test
