#pragma once

// A desktop's notification service for tests: a private session bus, a server on it that answers
// for its capabilities, and what a server that draws body markup shows of a banner's body.

#include "Eventually.hpp"
#include "FileHelpers.hpp"
#include "VelmotProcess.hpp"
#include "velmot/platform/Environment.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Qt's keyword macros (the tests' precompiled Qt headers define `signals`) would rename GDBus's fields.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace velmot::test {

// A session bus of the test's own (dbus-daemon), listening in `folder` (or at `listen`, a D-Bus
// server address); it ends with the object.
class SessionBus {
public:
    static bool available() { return platform::Environment::onSearchPath("dbus-daemon").has_value(); }

    explicit SessionBus(const std::filesystem::path& folder, std::optional<std::string> listen = std::nullopt)
    {
        if (!listen)
            listen = "unix:dir=" + folder.string();
        // A session bus's usual policy; no service is started on demand.
        testing::writeFile(folder / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>"
                + *listen
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        daemon_ = std::make_unique<Process>(folder, "dbus-daemon", "dbus-daemon",
            std::vector<std::string> { "--config-file=" + (folder / "bus.conf").string(), "--nofork", "--nopidfile",
                "--print-address" });
        if (!eventually([&] { return daemon_->out().find('\n') != std::string::npos; }))
            throw std::runtime_error("dbus-daemon gave no address: " + daemon_->err());
        address_ = daemon_->out().substr(0, daemon_->out().find('\n'));
    }

    // What DBUS_SESSION_BUS_ADDRESS names for a client of this bus.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<Process> daemon_;
    std::string address_;
};

// The desktop's notification server (org.freedesktop.Notifications) on a bus: it answers
// GetCapabilities with `capabilities` and knows no other method. It serves on a thread of its own
// until the object goes.
class NotificationServer {
public:
    NotificationServer(const std::string& address, std::vector<std::string> capabilities)
        : capabilities_(std::move(capabilities))
        , context_(g_main_context_new())
        , loop_(g_main_loop_new(context_, FALSE))
    {
        std::promise<std::string> started;
        auto outcome = started.get_future();
        thread_ = std::thread([this, address, started = std::move(started)]() mutable { serve(address, started); });
        if (auto failure = outcome.get(); !failure.empty()) {
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
            throw std::runtime_error("the notification server did not start: " + failure);
        }
    }
    ~NotificationServer()
    {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // How often a client asked for the capabilities.
    int asked() const { return asked_; }

private:
    static constexpr const char* kInterface = "<node><interface name='org.freedesktop.Notifications'>"
                                              "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                                              "</interface></node>";

    // Connects, offers the object, takes the service's name and serves; says on `started` what
    // failed ("" once it serves).
    void serve(const std::string& address, std::promise<std::string>& started)
    {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        auto flags = static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
        static const GDBusInterfaceVTable vtable { &NotificationServer::call, nullptr, nullptr, {} };
        guint object = node ? g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                  node->interfaces[0], &vtable, this, nullptr, &error)
                            : 0;
        GVariant* owner = object ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
                                 : nullptr;
        guint32 answer = 0;
        if (owner) {
            g_variant_get(owner, "(u)", &answer);
            g_variant_unref(owner);
        }
        if (answer == 1) {
            started.set_value("");
            g_main_loop_run(loop_);
        } else {
            started.set_value(error ? error->message : "the name is taken");
        }
        if (error)
            g_error_free(error);
        if (object)
            g_dbus_connection_unregister_object(bus, object);
        if (node)
            g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
        GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& server = *static_cast<NotificationServer*>(self);
        ++server.asked_;
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& capability : server.capabilities_)
            g_variant_builder_add(&list, "s", capability.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    }

    std::vector<std::string> capabilities_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::atomic<int> asked_ { 0 };
    std::thread thread_;
};

// What a notification server that draws body markup shows of `body`: the text with the markup's
// tags gone and its entities read, as Pango's markup parser (GLib's) reads it. Nothing where the
// parser refuses the body: such a server then shows no sentence of it (dunst: "Unable to parse
// markup").
inline std::optional<std::string> shownWithMarkup(const std::string& body)
{
    std::string text;
    GMarkupParser parser {};
    parser.text = [](GMarkupParseContext*, const gchar* words, gsize length, gpointer shown, GError**) {
        static_cast<std::string*>(shown)->append(words, length);
    };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), &text, nullptr);
    // Pango reads a text as the content of a <markup> element.
    const std::string document = "<markup>" + body + "</markup>";
    GError* error = nullptr;
    bool read = g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), &error)
        && g_markup_parse_context_end_parse(context, &error);
    if (error)
        g_error_free(error);
    g_markup_parse_context_free(context);
    if (!read)
        return std::nullopt;
    return text;
}

} // namespace velmot::test
