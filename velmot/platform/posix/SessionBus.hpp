#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot::platform::posix {

// The desktop session's bus, as D-Bus clients find it.
namespace SessionBus {
    // The address DBUS_SESSION_BUS_ADDRESS names, else the per-user bus's socket in
    // XDG_RUNTIME_DIR when one is there; nothing when no bus is named. Any thread.
    std::optional<std::string> address();

    // When no bus is named, names the per-user bus's own place ($XDG_RUNTIME_DIR/bus, or a path
    // that cannot exist without XDG_RUNTIME_DIR) in DBUS_SESSION_BUS_ADDRESS: a D-Bus client of
    // this process (Qt's, GLib's) or of a tool it runs then finds no bus there instead of starting
    // one of its own through `dbus-launch`, and still finds the one that starts there later. At the
    // start of the process, before any thread.
    void nameForClients();

    // As nameForClients, and a bus named that does not answer a client's first words within
    // `patience` is named away too: Qt's tray check talks to the bus on the main thread at start
    // and would wait on such a bus without a bound. True when the named bus was kept.
    bool nameAnsweringForClients(std::chrono::milliseconds patience);

    // Whether the bus at `address` (a unix socket's) answers a client's first words within
    // `patience`, before a stop: a D-Bus client library waits on a bus that accepts and never
    // answers without a bound. True for an address of another kind, which is not checked.
    bool answers(std::string_view address, std::chrono::milliseconds patience, std::stop_token stop = {});

    // The socket the first entry of a unix address names (a path, or an abstract name after a
    // NUL), its escapes read; nothing for an address of another kind or a broken escape.
    std::optional<std::string> socketOf(std::string_view address);

    // `path` as a D-Bus address writes it: bytes outside its plain set as %XX.
    std::string addressValue(std::string_view path);
}

} // namespace velmot::platform::posix
