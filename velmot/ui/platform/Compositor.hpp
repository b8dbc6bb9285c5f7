#pragma once

namespace velmot::platform {

// Whether a compositing manager blends translucent windows over what lies beneath them on the
// display the Qt application draws on. Without one, a translucent window's clear pixels show as
// black. Always true away from X11 (a Wayland desktop composites; the offscreen platform draws
// nothing on a screen); on X11, true while the selection "_NET_WM_CM_S<screen>" of the screen
// Qt opened has an owner, which is how a compositing manager announces itself. Main thread,
// with a QGuiApplication; asks the server once per call.
bool compositorRuns();

} // namespace velmot::platform
