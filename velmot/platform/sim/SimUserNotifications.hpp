#pragma once

#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/UserNotifications.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <functional>
#include <mutex>

namespace velmot::platform::sim {

// The simulated notification centre: its authorisation, the person's answer to its prompt, the
// delivered notifications and the registered categories. Every answer and every delegate call
// comes on the centre's own system thread. Any thread.
class SimUserNotifications final : public UserNotifications {
public:
    enum class Op { requestAuthorization, add };
    // What the person does with the permission prompt; `none` leaves it open until
    // `answerPrompt` is called.
    enum class PromptAnswer { allow, refuse, none };

    explicit SimUserNotifications(IdleTracker* tracker = nullptr);
    ~SimUserNotifications() override;

    void setDelegate(NotificationDelegate* delegate) override;
    void setCategories(std::vector<NotificationCategory> categories) override;
    void requestAuthorization(bool alert, bool sound,
        std::function<void(bool granted, std::optional<std::string> error)> done) override;
    void getSettings(std::function<void(NotificationAuth)> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done) override;
    void removeDelivered(std::vector<std::string> ids) override;

    // Setters.
    void setAuthorization(NotificationAuth status);
    void setPromptAnswer(PromptAnswer answer);
    // The person answers an open prompt now (nothing happens when none is open).
    void answerPrompt(bool allow);

    // Verbs: the person clicks a delivered notification, or one of its actions. The delegate
    // hears of it on the system thread with the notification's category ("" without one).
    void click(const std::string& id);
    void clickAction(const std::string& id, const std::string& actionId);
    // A notification arrives while the program is in front: the delegate's answer.
    std::optional<NotificationPresentation> presentInFront(const NotificationRequest& request);
    // Also shows each notification the centre delivers while the person allows them (app mode:
    // on the desktop), on the thread that adds it; a notification that fails or that the person
    // does not allow is not shown.
    void setBannerShown(std::function<void(const NotificationRequest&)> show);
    // Also takes back, on the thread that removes it, each shown notification that is removed.
    void setBannerRemoved(std::function<void(const std::string& id)> remove);

    // Read-backs.
    NotificationAuth authorization() const;
    std::vector<NotificationRequest> delivered() const;
    std::vector<std::string> removed() const;
    std::vector<NotificationCategory> categories() const;
    int prompts() const;
    // Responses the delegate completed.
    int completedResponses() const;
    bool hasDelegate() const;
    Faults<Op>& faults() { return faults_; }

    // The error text the centre gives for a failure code.
    static std::string errorText(OSStatus code);

private:
    void respond(const std::string& id, const std::string& actionId);

    mutable std::mutex mutex_;
    // Held while the delegate is called, so clearing the delegate waits for a call in progress.
    std::mutex delegateMutex_;
    NotificationDelegate* delegate_ = nullptr;
    std::function<void(const NotificationRequest&)> show_;
    std::function<void(const std::string&)> remove_;
    NotificationAuth status_ = NotificationAuth::authorized;
    PromptAnswer answer_ = PromptAnswer::allow;
    std::vector<std::function<void(bool, std::optional<std::string>)>> openPrompts_;
    std::vector<NotificationRequest> delivered_;
    std::vector<std::string> removed_;
    std::vector<NotificationCategory> categories_;
    int prompts_ = 0;
    int completed_ = 0;
    Faults<Op> faults_;
    SerialQueue system_;
};

} // namespace velmot::platform::sim
