#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace velmot::platform {

// Whether the desktop's notification service (org.freedesktop.Notifications on the session bus
// that DBUS_SESSION_BUS_ADDRESS names, else the one in XDG_RUNTIME_DIR) draws markup in a banner's
// body: "body-markup" among the capabilities it answers with. Nothing when there is no bus, no
// service, no answer within `patience`, or a stop; no bus is started to ask. Blocks its caller for
// about that long at most: never on the main thread. Needs the Qt application; any other thread.
std::optional<bool> notificationServiceDrawsBodyMarkup(std::chrono::milliseconds patience, std::stop_token stop = {});

// The desktop's notification service as this program's notification centre: each banner is a
// notification of org.freedesktop.Notifications on the session bus (found as above). A banner
// replaces the one shown for the same id; `close` takes it back; a click on it, or on one of its
// actions, comes back to `clicked`. Every call to the bus is made on a thread of its own and waits
// `patience` at most; the caller never waits. Needs the Qt application; made and dropped on its
// thread, `show` and `close` from any thread.
class DesktopNotificationService {
public:
    struct Banner {
        std::string id; // the request's id
        std::string title;
        std::string body; // as written
        // Beside a click on the banner itself ("default"): (action id, label).
        std::vector<std::pair<std::string, std::string>> actions;
    };
    // The banner's id and the action ("default" for a click on the banner). On the Qt
    // application's thread.
    using Clicked = std::function<void(const std::string& id, const std::string& action)>;

    explicit DesktopNotificationService(Clicked clicked,
        std::chrono::milliseconds patience = std::chrono::seconds(2),
        std::chrono::milliseconds quitGrace = std::chrono::seconds(1));
    // What is still queued for the service gets `quitGrace`, then is dropped with a log line.
    ~DesktopNotificationService();
    DesktopNotificationService(const DesktopNotificationService&) = delete;
    DesktopNotificationService& operator=(const DesktopNotificationService&) = delete;

    void show(Banner banner);
    // Takes back the banner shown for `id`, when there is one.
    void close(const std::string& id);

    // The action id of a click on the banner itself.
    static constexpr const char* kDefaultAction = "default";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velmot::platform
