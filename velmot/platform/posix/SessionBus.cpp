/*
 * Works out which D-Bus session bus a client would reach and tests whether it talks back.
 * address() and nameForClients() take DBUS_SESSION_BUS_ADDRESS first and fall back on the per-user
 * socket; addressValue() writes a path into an address and socketOf() reads it back out.
 * nameAnsweringForClients() joins them: it names a bus, probes it with answers(), and points the
 * variable at a place without a bus if the probe fails. The environment carries the result from
 * one call to the next.
 */
#include "velmot/platform/posix/SessionBus.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/HexDigit.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmot::platform::posix {

namespace {

// Under a file, so nothing can ever be made there.
constexpr std::string_view kNowhere = "/dev/null/session-bus";

std::optional<std::filesystem::path> runtimeSocket()
{
    auto runtime = Environment::get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty())
        return std::nullopt;
    return std::filesystem::path(*runtime) / "bus";
}

// A value of an address with its %XX escapes read; nothing for a broken escape.
std::optional<std::string> unescaped(std::string_view value)
{
    std::string text;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '%') {
            text += value[at];
            continue;
        }
        // Both digits must lie inside the value: "%4" has size 2, so 0 + 2 >= 2 refuses it, while
        // "%41" passes.
        if (at + 2 >= value.size())
            return std::nullopt;
        int high = hexDigit(value[at + 1]), low = hexDigit(value[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return text;
}

} // namespace

std::optional<std::string> SessionBus::socketOf(std::string_view address)
{
    address = address.substr(0, address.find(';'));
    if (!address.starts_with("unix:"))
        return std::nullopt;
    address.remove_prefix(5);
    while (!address.empty()) {
        std::string_view pair = address.substr(0, address.find(','));
        // The last pair has no comma after it, so its size plus one would run past the end, and
        // remove_prefix must not be given more than is left.
        address.remove_prefix(std::min(address.size(), pair.size() + 1));
        for (std::string_view key : { "path=", "abstract=" })
            if (pair.starts_with(key)) {
                auto value = unescaped(pair.substr(key.size()));
                if (!value)
                    return std::nullopt;
                return key == "path=" ? *value : std::string(1, '\0') + *value;
            }
    }
    return std::nullopt;
}

bool SessionBus::answers(std::string_view address, std::chrono::milliseconds patience, std::stop_token stop)
{
    auto socketName = socketOf(address);
    if (!socketName)
        return true;
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    if (socketName->empty() || socketName->size() >= sizeof where.sun_path)
        return false;
    std::memcpy(where.sun_path, socketName->data(), socketName->size());
    // A path is passed with its closing NUL counted; an abstract name is bounded by the length
    // alone, and an extra NUL would become part of it. So the path /tmp/b adds 6 + 1, and a NUL
    // followed by tmp/b adds 6 + 0.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName->size()
        + ((*socketName)[0] == '\0' ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    // A client's first words: a NUL, then the EXTERNAL mechanism with this user's id in hex.
    std::string uid = std::to_string(::getuid()), words(1, '\0');
    words += "AUTH EXTERNAL ";
    static constexpr char kDigits[] = "0123456789abcdef";
    // Each decimal digit of the id goes out as the hex of its ASCII code: 1000 becomes 31303030.
    for (char c : uid) {
        words += kDigits[static_cast<unsigned char>(c) >> 4];
        words += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
    words += "\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0
        && ::send(fd, words.data(), words.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(words.size())) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready { fd, POLLIN, 0 };
            // Waits in slices of 20 ms so that a stop is noticed soon, not only once the patience
            // has run out; a timeout or an interrupted poll goes round again.
            int got = ::poll(&ready, 1, 20);
            if (got > 0) {
                char reply[64];
                ssize_t read = ::recv(fd, reply, sizeof reply, 0);
                // Any answer counts ("OK", "REJECTED"...): the bus is there to talk to.
                answered = read > 0;
                break;
            }
        }
    }
    ::close(fd);
    return answered;
}

std::string SessionBus::addressValue(std::string_view path)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string value;
    for (char c : path) {
        // A plain char may be negative, and shifting it would index outside kDigits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || std::string_view("-_/.\\*").find(c) != std::string_view::npos) {
            value += c;
        } else {
            // A comma or semicolon left as it is would end the pair or the entry in socketOf(), so
            // they go out as %2c and %3b, and the percent sign itself as %25.
            value += '%';
            value += kDigits[byte >> 4];
            value += kDigits[byte & 0xf];
        }
    }
    return value;
}

std::optional<std::string> SessionBus::address()
{
    if (auto named = Environment::get("DBUS_SESSION_BUS_ADDRESS"); named && !named->empty())
        return named;
    auto socket = runtimeSocket();
    std::error_code error;
    if (!socket || !std::filesystem::is_socket(*socket, error))
        return std::nullopt;
    return "unix:path=" + addressValue(socket->string());
}

void SessionBus::nameForClients()
{
    if (auto named = Environment::get("DBUS_SESSION_BUS_ADDRESS"); named && !named->empty())
        return;
    auto socket = runtimeSocket();
    Environment::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + addressValue(socket ? socket->string() : kNowhere));
}

bool SessionBus::nameAnsweringForClients(std::chrono::milliseconds patience)
{
    nameForClients();
    auto named = address();
    // An abstract name has no file to look for, so it goes straight to the probe below.
    auto socket = named ? socketOf(*named) : std::nullopt;
    std::error_code error;
    // Where no socket is, a client finds no bus at once.
    if (!named || (socket && !socket->starts_with('\0') && !std::filesystem::is_socket(*socket, error))
        || answers(*named, patience))
        return true;
    // The variable is set by now, so nameForClients() would leave the silent bus in place; it has
    // to be overwritten directly.
    Environment::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + addressValue(kNowhere));
    return false;
}

} // namespace velmot::platform::posix
