#include "velmot/platform/posix/SessionBus.hpp"

#include "velmot/platform/Environment.hpp"

#include <filesystem>
#include <system_error>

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

} // namespace

std::string SessionBus::addressValue(std::string_view path)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string value;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || std::string_view("-_/.\\*").find(c) != std::string_view::npos) {
            value += c;
        } else {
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

} // namespace velmot::platform::posix
