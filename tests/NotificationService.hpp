#pragma once

// A desktop's notification service for tests: a private session bus, a server on it that answers
// for its capabilities, and what a server that draws body markup shows of a banner's body.

#include "Eventually.hpp"
#include "FileHelpers.hpp"
#include "VelmotProcess.hpp"
#include "velmot/platform/Environment.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A session bus that takes connections at `path` and never says a word; it closes with the object.
class MuteBus {
public:
    explicit MuteBus(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , address_("unix:path=" + path.string())
    {
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("no socket at " + path.string());
    }
    ~MuteBus() { ::close(fd_); }
    MuteBus(const MuteBus&) = delete;
    MuteBus& operator=(const MuteBus&) = delete;

    const std::string& address() const { return address_; }

private:
    int fd_;
    std::string address_;
};

// One banner as the notification server received it.
struct Notified {
    std::string app;
    uint32_t replaces = 0;
    std::string icon;
    std::string title;
    std::string body;
    std::vector<std::string> actions;
    size_t hints = 0;
    int32_t timeout = 0;
    uint32_t id = 0; // the id it answered with
};

// The desktop's notification server (org.freedesktop.Notifications) on a bus: it answers
// GetCapabilities with `capabilities`, names itself, shows each notification (a new id, or the id
// it replaces) and closes one on request, saying so with NotificationClosed; the person's clicks
// are `invoke`. A server that does not `answer` owns its name and takes every call but never
// replies. It serves on a thread of its own until the object goes.
class NotificationServer {
public:
    NotificationServer(const std::string& address, std::vector<std::string> capabilities, bool answer = true)
        : capabilities_(std::move(capabilities))
        , answer_(answer)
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
        onServer([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // How often a client asked for the capabilities.
    int asked() const { return asked_; }
    // The calls of each method so far, answered or not.
    int calls(const std::string& method) const
    {
        std::lock_guard guard(mutex_);
        return int(std::count(methods_.begin(), methods_.end(), method));
    }
    std::vector<Notified> notified() const
    {
        std::lock_guard guard(mutex_);
        return notified_;
    }
    std::vector<uint32_t> closed() const
    {
        std::lock_guard guard(mutex_);
        return closed_;
    }
    // The person clicks notification `id` ("default") or one of its actions.
    void invoke(uint32_t id, const std::string& action)
    {
        onServer([this, id, action] {
            g_dbus_connection_emit_signal(bus_, nullptr, kPath, kName, "ActionInvoked",
                g_variant_new("(us)", id, action.c_str()), nullptr);
        });
    }

private:
    static constexpr const char* kName = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface
        = "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
          "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
          "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method>"
          "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
          "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
          "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
          "</interface></node>";

    // Runs `work` on the server's thread and waits for it.
    void onServer(std::function<void()> work)
    {
        std::promise<void> done;
        auto finished = done.get_future();
        struct Call {
            std::function<void()> work;
            std::promise<void>* done;
        } call { std::move(work), &done };
        g_main_context_invoke(
            context_,
            [](gpointer data) {
                auto* call = static_cast<Call*>(data);
                call->work();
                call->done->set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        finished.wait();
    }

    // Connects, offers the object, takes the service's name and serves; says on `started` what
    // failed ("" once it serves).
    void serve(const std::string& address, std::promise<std::string>& started)
    {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        auto flags = static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        bus_ = bus;
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
        static const GDBusInterfaceVTable vtable { &NotificationServer::call, nullptr, nullptr, {} };
        guint object = node ? g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this, nullptr, &error)
                            : 0;
        GVariant* owner = object ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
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
        // What was never answered is answered now, so nothing of it is left.
        for (auto* invocation : unanswered_)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply", "gone");
        unanswered_.clear();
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

    static std::string text(GVariant* parameters, size_t index)
    {
        GVariant* value = g_variant_get_child_value(parameters, index);
        std::string result = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return result;
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& server = *static_cast<NotificationServer*>(self);
        const std::string name = method;
        {
            std::lock_guard guard(server.mutex_);
            server.methods_.push_back(name);
        }
        if (name == "GetCapabilities")
            ++server.asked_;
        if (!server.answer_) {
            server.unanswered_.push_back(invocation);
            return;
        }
        if (name == "GetCapabilities") {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& capability : server.capabilities_)
                g_variant_builder_add(&list, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmot tests", "1", "1.2"));
        } else if (name == "Notify") {
            Notified shown;
            shown.app = text(parameters, 0);
            GVariant* replaces = g_variant_get_child_value(parameters, 1);
            shown.replaces = g_variant_get_uint32(replaces);
            g_variant_unref(replaces);
            shown.icon = text(parameters, 2);
            shown.title = text(parameters, 3);
            shown.body = text(parameters, 4);
            GVariant* actions = g_variant_get_child_value(parameters, 5);
            for (gsize i = 0; i < g_variant_n_children(actions); ++i)
                shown.actions.push_back(text(actions, i));
            g_variant_unref(actions);
            GVariant* hints = g_variant_get_child_value(parameters, 6);
            shown.hints = g_variant_n_children(hints);
            g_variant_unref(hints);
            GVariant* timeout = g_variant_get_child_value(parameters, 7);
            shown.timeout = g_variant_get_int32(timeout);
            g_variant_unref(timeout);
            std::lock_guard guard(server.mutex_);
            shown.id = shown.replaces != 0 ? shown.replaces : ++server.lastId_;
            server.notified_.push_back(shown);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard guard(server.mutex_);
                server.closed_.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            g_dbus_connection_emit_signal(
                server.bus_, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        }
    }

    std::vector<std::string> capabilities_;
    bool answer_;
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_ = nullptr;
    std::atomic<int> asked_ { 0 };
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
    std::vector<Notified> notified_;
    std::vector<uint32_t> closed_;
    uint32_t lastId_ = 0;
    std::vector<GDBusMethodInvocation*> unanswered_; // server's thread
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
