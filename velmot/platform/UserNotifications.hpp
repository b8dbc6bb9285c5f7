#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

// Whether the person lets this program post notifications.
enum class NotificationAuth { notDetermined, denied, authorized, provisional, ephemeral };

struct NotificationAction {
    std::string id;
    std::string title;
    bool foreground = false; // brings the program to the front when chosen
    bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
    std::string id;
    std::vector<NotificationAction> actions;
    bool operator==(const NotificationCategory&) const = default;
};

// One notification, delivered at once. A request whose id is delivered already replaces it.
struct NotificationRequest {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> category;
    std::optional<std::string> threadId;
    bool operator==(const NotificationRequest&) const = default;
};

struct NotificationPresentation {
    bool banner = false;
    bool sound = false;
    bool operator==(const NotificationPresentation&) const = default;
};

// Answers the notification centre's questions. Called on the system's own threads.
class NotificationDelegate {
public:
    virtual ~NotificationDelegate() = default;
    // How to show a notification that arrives while this program is in front.
    virtual NotificationPresentation willPresent(const NotificationRequest& request) = 0;
    // The person clicked a notification (`kDefaultActionId`) or one of its actions; `done` completes
    // the response.
    virtual void didReceive(const std::string& actionId, const std::string& categoryId, std::function<void()> done) = 0;
};

// The system's notification centre for this program. Any thread; answers arrive on the system's
// own threads. Error texts are the system's localized descriptions.
class UserNotifications {
public:
    // The action id of a click on the notification itself.
    static constexpr std::string_view kDefaultActionId = "default";

    virtual ~UserNotifications() = default;
    // The delegate is not owned; set nothing before it goes. Waits for a delegate call in progress.
    virtual void setDelegate(NotificationDelegate* delegate) = 0;
    virtual void setCategories(std::vector<NotificationCategory> categories) = 0;
    // Prompts the person when undecided; the answer, and the error that came with it.
    virtual void requestAuthorization(bool alert, bool sound,
        std::function<void(bool granted, std::optional<std::string> error)> done)
        = 0;
    virtual void getSettings(std::function<void(NotificationAuth)> done) = 0;
    virtual void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) = 0;
    virtual void removeDelivered(std::vector<std::string> ids) = 0;
};

} // namespace velmot::platform
