/*
 * Plays the notification centre in memory: the permission and its prompts, the delivered
 * notifications and the responses to them. Completion callbacks and delegate calls go through
 * system_, while the banner hooks run directly in the calling method. mutex_ guards the state and
 * is released before callbacks, hooks or the delegate are called. delegateMutex_ is held for the
 * whole of a delegate call and, where both are needed, is taken first.
 */
#include "velmot/platform/sim/SimUserNotifications.hpp"

#include <algorithm>

namespace velmot::platform::sim {

SimUserNotifications::SimUserNotifications(IdleTracker* tracker)
    : system_("notification centre", tracker)
{
}

SimUserNotifications::~SimUserNotifications() = default;

std::string SimUserNotifications::errorText(OSStatus code)
{
    return "The operation couldn’t be completed. (UNErrorDomain error " + std::to_string(code) + ".)";
}

void SimUserNotifications::setDelegate(NotificationDelegate* delegate)
{
    // Waits for a delegate call in progress to end, so once this returns the previous delegate is
    // not called again.
    std::lock_guard calling(delegateMutex_);
    std::lock_guard guard(mutex_);
    delegate_ = delegate;
}

void SimUserNotifications::setCategories(std::vector<NotificationCategory> categories)
{
    std::lock_guard guard(mutex_);
    categories_ = std::move(categories);
}

void SimUserNotifications::requestAuthorization(
    bool, bool, std::function<void(bool granted, std::optional<std::string> error)> done)
{
    // The fault is checked before the status, so a failed request neither prompts nor changes the
    // permission.
    if (auto code = faults_.check(Op::requestAuthorization)) {
        system_.post([done = std::move(done), code = *code] { done(false, errorText(code)); });
        return;
    }
    std::unique_lock guard(mutex_);
    // A permission already decided is answered from the stored status without a new prompt.
    if (status_ != NotificationAuth::notDetermined) {
        bool granted = status_ == NotificationAuth::authorized;
        guard.unlock();
        system_.post([done = std::move(done), granted] { done(granted, std::nullopt); });
        return;
    }
    ++prompts_;
    // Has to be stored before the automatic answer below, because answerPrompt settles what it
    // finds in this list. With PromptAnswer::none the request stays here until answerPrompt is
    // called.
    openPrompts_.push_back(std::move(done));
    PromptAnswer answer = answer_;
    // answerPrompt takes mutex_ itself, so it must be free by then.
    guard.unlock();
    if (answer != PromptAnswer::none)
        answerPrompt(answer == PromptAnswer::allow);
}

void SimUserNotifications::answerPrompt(bool allow)
{
    std::vector<std::function<void(bool, std::optional<std::string>)>> waiting;
    {
        std::lock_guard guard(mutex_);
        // Without an open prompt the status stays as it is.
        if (openPrompts_.empty())
            return;
        // One answer settles all open requests, and the swap empties the list so that none is
        // answered twice.
        waiting.swap(openPrompts_);
        status_ = allow ? NotificationAuth::authorized : NotificationAuth::denied;
    }
    for (auto& done : waiting)
        system_.post([done = std::move(done), allow] { done(allow, std::nullopt); });
}

void SimUserNotifications::getSettings(std::function<void(NotificationAuth)> done)
{
    // Read now and not when the callback runs, so a change in between does not show in the answer.
    auto status = authorization();
    system_.post([done = std::move(done), status] { done(status); });
}

void SimUserNotifications::add(NotificationRequest request, std::function<void(std::optional<std::string> error)> done)
{
    std::optional<std::string> error;
    std::function<void(const NotificationRequest&)> show;
    if (auto code = faults_.check(Op::add)) {
        error = errorText(*code);
    } else {
        std::lock_guard guard(mutex_);
        // Adding an id again replaces the earlier notification and moves it to the end of the
        // list.
        std::erase_if(delivered_, [&](const NotificationRequest& shown) { return shown.id == request.id; });
        delivered_.push_back(request);
        // The notification is recorded whatever the permission; only the banner depends on it.
        if (status_ == NotificationAuth::authorized)
            show = show_;
    }
    if (show)
        show(request);
    system_.post([done = std::move(done), error] { done(error); });
}

void SimUserNotifications::setBannerShown(std::function<void(const NotificationRequest&)> show)
{
    std::lock_guard guard(mutex_);
    show_ = std::move(show);
}

void SimUserNotifications::setBannerRemoved(std::function<void(const std::string& id)> remove)
{
    std::lock_guard guard(mutex_);
    remove_ = std::move(remove);
}

void SimUserNotifications::removeDelivered(std::vector<std::string> ids)
{
    std::vector<std::string> shown;
    std::function<void(const std::string&)> remove;
    {
        std::lock_guard guard(mutex_);
        for (const auto& id : ids) {
            // Each id is recorded as removed, but the hook hears only of those that were
            // delivered. An id given twice reaches it once, as the second pass finds nothing to
            // erase.
            if (std::erase_if(delivered_, [&](const NotificationRequest& each) { return each.id == id; }) > 0)
                shown.push_back(id);
            removed_.push_back(id);
        }
        remove = remove_;
    }
    if (remove)
        for (const auto& id : shown)
            remove(id);
}

void SimUserNotifications::setAuthorization(NotificationAuth status)
{
    std::lock_guard guard(mutex_);
    status_ = status;
}

void SimUserNotifications::setPromptAnswer(PromptAnswer answer)
{
    std::lock_guard guard(mutex_);
    answer_ = answer;
}

void SimUserNotifications::click(const std::string& id) { respond(id, std::string(kDefaultActionId)); }

void SimUserNotifications::clickAction(const std::string& id, const std::string& actionId) { respond(id, actionId); }

void SimUserNotifications::respond(const std::string& id, const std::string& actionId)
{
    std::string category;
    {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(
            delivered_.begin(), delivered_.end(), [&](const NotificationRequest& shown) { return shown.id == id; });
        // A response to a notification that was never delivered, or is already removed, is
        // ignored.
        if (found == delivered_.end())
            return;
        // Copied now, since the notification may be gone from the list when the posted call runs.
        category = found->category.value_or("");
    }
    system_.post([this, actionId, category] {
        std::lock_guard calling(delegateMutex_);
        NotificationDelegate* delegate = nullptr;
        {
            std::lock_guard guard(mutex_);
            delegate = delegate_;
        }
        if (!delegate)
            return;
        // The count rises when the delegate calls its completion, not when didReceive returns.
        delegate->didReceive(actionId, category, [this] {
            std::lock_guard guard(mutex_);
            ++completed_;
        });
    });
}

std::optional<NotificationPresentation> SimUserNotifications::presentInFront(const NotificationRequest& request)
{
    std::optional<NotificationPresentation> answer;
    // The block writes to a local by reference, so this relies on sync returning only after the
    // block has run.
    system_.sync([&] {
        std::lock_guard calling(delegateMutex_);
        NotificationDelegate* delegate = nullptr;
        {
            std::lock_guard guard(mutex_);
            delegate = delegate_;
        }
        // Without a delegate the answer stays empty.
        if (delegate)
            answer = delegate->willPresent(request);
    });
    return answer;
}

NotificationAuth SimUserNotifications::authorization() const
{
    std::lock_guard guard(mutex_);
    return status_;
}

std::vector<NotificationRequest> SimUserNotifications::delivered() const
{
    std::lock_guard guard(mutex_);
    return delivered_;
}

std::vector<std::string> SimUserNotifications::removed() const
{
    std::lock_guard guard(mutex_);
    return removed_;
}

std::vector<NotificationCategory> SimUserNotifications::categories() const
{
    std::lock_guard guard(mutex_);
    return categories_;
}

int SimUserNotifications::prompts() const
{
    std::lock_guard guard(mutex_);
    return prompts_;
}

int SimUserNotifications::completedResponses() const
{
    std::lock_guard guard(mutex_);
    return completed_;
}

bool SimUserNotifications::hasDelegate() const
{
    std::lock_guard guard(mutex_);
    return delegate_ != nullptr;
}

} // namespace velmot::platform::sim
