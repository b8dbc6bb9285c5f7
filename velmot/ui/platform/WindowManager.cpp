/*
 * Asks the X server, over the connection Qt already holds, about window managers, frames and
 * keyboard focus, and raises windows through Qt. Each X11 query first fetches that connection and
 * answers nothing without one. Selection ownership is the base: `windowManagerRuns` rests on it,
 * and `announcedFrame` asks that first so as not to wait for a reply nobody would send. Queries
 * that read a reply block until the server answers.
 */
#include "velmot/ui/platform/WindowManager.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace velmot::platform {

namespace {

    // xcb hands out replies allocated with malloc, which the caller must release with free, not
    // delete.
    template <typename Reply>
    using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

    xcb_connection_t* x11Connection()
    {
        // The native interface is null when Qt runs on a platform other than X11.
        auto* application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return application ? application->connection() : nullptr;
    }

    // The screen Qt opened: the one DISPLAY names, as xcb_connect reads it.
    int x11Screen()
    {
        int screen = 0;
        char* host = nullptr;
        int display = 0;
        // A result of 0 means the name could not be parsed, and screen 0 is assumed. With DISPLAY
        // as ":0.1" the screen is 1.
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        std::free(host);
        return screen;
    }

    // The atom of `name`; none when no client ever named it and `onlyIfExists`.
    xcb_atom_t atomNamed(xcb_connection_t* connection, std::string_view name, bool onlyIfExists)
    {
        auto cookie = xcb_intern_atom(connection, onlyIfExists ? 1 : 0, static_cast<uint16_t>(name.size()), name.data());
        Owned<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Nothing unless the property holds exactly four 32-bit values, 16 bytes; one not set yet has
    // format 0. Stored values 1, 2, 30, 4 become QMargins(1, 30, 2, 4), as QMargins takes left,
    // top, right, bottom.
    std::optional<QMargins> frameExtents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extents)
    {
        auto cookie = xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
        Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
            return std::nullopt;
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        // The property reads left, right, top, bottom.
        return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    }

} // namespace

std::optional<bool> screenSelectionOwned(std::string_view prefix)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return std::nullopt;
    // For "WM_S" on screen 0 this looks up "WM_S0", without creating the atom just by asking.
    auto atom = atomNamed(connection, std::string(prefix) + std::to_string(x11Screen()), true);
    // No atom means no client ever named the selection: nobody owns it.
    if (atom == XCB_ATOM_NONE)
        return false;
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool windowManagerRuns()
{
    // Tests whether there was an answer, not what it was: an unowned selection returns false here,
    // and only a missing X11 connection goes on to the platform name.
    if (auto owned = screenSelectionOwned("WM_S"))
        return *owned;
    return QGuiApplication::platformName() != QStringLiteral("offscreen");
}

std::optional<QMargins> announcedFrame(QWidget& window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !windowManagerRuns())
        return std::nullopt;
    // Makes Qt create the native window if there is none yet, so the request has an id to name
    // before the window is shown.
    auto id = static_cast<xcb_window_t>(window.winId());
    // Both atoms are created if need be, since the message and the property reads need valid ones.
    auto request = atomNamed(connection, "_NET_REQUEST_FRAME_EXTENTS", false);
    auto extents = atomNamed(connection, "_NET_FRAME_EXTENTS", false);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    // Steps to the root of Qt's screen. Stopping while one screen remains keeps `screens.data`
    // valid even if the number is too large.
    for (int skip = x11Screen(); skip > 0 && screens.rem > 1; --skip)
        xcb_screen_next(&screens);
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Goes to the root window with the substructure masks, because the window manager listens
    // there rather than on the client's window.
    xcb_send_event(connection, 0, screens.data->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The window manager sets the property on the window when it has read the request.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);;) {
        // Read before the deadline is checked, so a property already present is returned without
        // sleeping.
        if (auto frame = frameExtents(connection, id, extents))
            return frame;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<bool> keyboardInOwnWindows()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return std::nullopt;
    std::set<xcb_window_t> own;
    for (auto* window : QGuiApplication::allWindows())
        if (window->handle())
            own.insert(static_cast<xcb_window_t>(window->winId()));
    Owned<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    if (!focus)
        return std::nullopt;
    // The focus may be on a window inside one of ours; the walk up ends at the root.
    for (xcb_window_t at = focus->focus; at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT;) {
        // If the focus is on a child of one of our windows, the first turn misses and the second
        // finds the parent. From a foreign window the climb stops once `at` is the root or its
        // query fails, for instance because the window has gone.
        if (own.contains(at))
            return true;
        Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr), &std::free);
        if (!tree || tree->root == at)
            break;
        at = tree->parent;
    }
    return false;
}

void bringToFront(QWidget& window)
{
    // Clears only the minimised bit, so a window that was also maximised comes back maximised.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace velmot::platform
