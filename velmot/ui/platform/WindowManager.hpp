#pragma once

#include <QMargins>

#include <optional>
#include <string_view>

class QWidget;

namespace velmot::platform {

// Whether the selection `prefix` + the number of the screen Qt opened (as "_NET_WM_CM_S0") has an
// owner on the X11 display: how a compositing or window manager announces itself. Nothing away
// from X11. Main thread, with a QGuiApplication; asks the server once per call.
std::optional<bool> screenSelectionOwned(std::string_view prefix);

// Whether a window manager frames the application's windows (a title bar, borders): on X11, while
// the selection "WM_S<screen>" has an owner; on the offscreen platform never; elsewhere always.
bool windowManagerRuns();

// The frame the window manager will draw around `window`, a top-level window not shown yet, as it
// answers "_NET_REQUEST_FRAME_EXTENTS": left, top, right, bottom. Waits at most a fifth of a second
// for the answer; nothing without one, without a window manager or away from X11. Main thread.
std::optional<QMargins> announcedFrame(QWidget& window);

// Whether the X server's keyboard focus is in one of this application's windows (the focus on no
// window, or following the pointer, is in none): nothing away from X11. Main thread.
std::optional<bool> keyboardInOwnWindows();

// Shows the top-level `window` in front with the keyboard; one the window manager minimised
// (some offer that whatever the window asks for) comes back first. Main thread.
void bringToFront(QWidget& window);

} // namespace velmot::platform
