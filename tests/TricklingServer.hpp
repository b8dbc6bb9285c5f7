#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmot::test {

// A plain HTTP server on 127.0.0.1 that plays a server in no hurry: each request is answered
// whole, held (nothing sent, the connection kept open), or trickled (the head, then one byte of a
// body that never ends every `pause`, which keeps a client's idle time-out from ever running
// out). Everything it still holds ends when the server goes. Requests are served on threads of
// its own; any thread may ask what it saw.
class TricklingServer {
public:
    struct Reply {
        enum Kind { whole, held, trickled } kind = whole;
        int status = 200;
        std::string body; // what a trickled body repeats

        static Reply answer(int status, std::string body = {}) { return { whole, status, std::move(body) }; }
        static Reply hold() { return { held, 200, {} }; }
        static Reply trickle(std::string body) { return { trickled, 200, std::move(body) }; }
    };
    using Handler = std::function<Reply(const std::string& target)>;

    explicit TricklingServer(Handler handler, std::chrono::milliseconds pause = std::chrono::milliseconds(200))
        : handler_(std::move(handler))
        , pause_(pause)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the trickling server could not listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept(); });
    }
    ~TricklingServer()
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        ended_.notify_all();
        acceptor_.join();
        for (auto& connection : connections_)
            connection.join();
        ::close(listener_);
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request targets in the order they arrived.
    std::vector<std::string> targets() const
    {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    bool saw(const std::string& target) const
    {
        auto all = targets();
        return std::find(all.begin(), all.end(), target) != all.end();
    }

private:
    bool ending() const
    {
        std::lock_guard lock(mutex_);
        return ending_;
    }

    void accept()
    {
        while (!ending()) {
            pollfd ready { listener_, POLLIN, 0 };
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                connections_.emplace_back([this, connection] {
                    serve(connection);
                    ::close(connection);
                });
        }
    }

    // The request's head (and a body its length announces), then the reply its target gets.
    void serve(int connection)
    {
        std::string request;
        char buffer[4096];
        size_t head = std::string::npos;
        while ((head = request.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<size_t>(got));
        }
        size_t space = request.find(' ');
        std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        Reply reply = handler_(target);
        if (reply.kind == Reply::held) {
            std::unique_lock lock(mutex_);
            ended_.wait(lock, [this] { return ending_; });
            return;
        }
        // A trickled body announces a length well under any reply cap, so only the wait can end it.
        std::string length = reply.kind == Reply::whole ? std::to_string(reply.body.size()) : "10000000";
        if (!send(connection, "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Length: " + length
                    + "\r\nConnection: close\r\n\r\n" + (reply.kind == Reply::whole ? reply.body : "")))
            return;
        if (reply.kind == Reply::whole)
            return;
        for (size_t at = 0;; ++at) {
            {
                std::unique_lock lock(mutex_);
                if (ended_.wait_for(lock, pause_, [this] { return ending_; }))
                    return;
            }
            if (!send(connection, std::string(1, reply.body.empty() ? ' ' : reply.body[at % reply.body.size()])))
                return;
        }
    }

    static bool send(int connection, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            ssize_t wrote = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            sent += static_cast<size_t>(wrote);
        }
        return true;
    }

    Handler handler_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool ending_ = false;
    std::vector<std::string> targets_;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // the acceptor's alone until it is joined
};

} // namespace velmot::test
