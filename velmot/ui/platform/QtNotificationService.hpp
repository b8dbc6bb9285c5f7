#pragma once

#include <chrono>
#include <optional>

namespace velmot::platform {

// Whether the desktop's notification service (org.freedesktop.Notifications on the session bus
// that DBUS_SESSION_BUS_ADDRESS names, else the one in XDG_RUNTIME_DIR) draws markup in a banner's
// body: "body-markup" among the capabilities it answers with. Nothing when there is no bus, no
// service, or no answer within `patience`; no bus is started to ask. Blocks its caller for about that long at most: never
// on the main thread. Needs the Qt application; any other thread.
std::optional<bool> notificationServiceDrawsBodyMarkup(std::chrono::milliseconds patience);

} // namespace velmot::platform
