/*
 * Delivers named notifications and plain change signals to subscribers that may come and go while
 * a delivery is running. Both classes call from a snapshot and look up each id again just before
 * its call. The centre guards its list with a mutex and moves posts to the main loop; the signal
 * has no lock and stays on one thread.
 */
#include "velmot/platform/NotificationCenter.hpp"

#include <algorithm>

namespace velmot::platform {

NotificationCenter::NotificationCenter(RunLoop& mainLoop)
    : mainLoop_(mainLoop)
{
}

void NotificationCenter::bridge(std::function<void()> observing, std::function<void(const Notification&)> send)
{
    observing_ = std::move(observing);
    send_ = std::move(send);
}

Subscription NotificationCenter::observe(std::string name, const void* object, Observer observer)
{
    if (observing_)
        observing_();
    std::lock_guard lock(state_->mutex);
    uint64_t id = state_->nextId++;
    state_->entries.push_back({ id, std::move(name), object, std::make_shared<Observer>(std::move(observer)) });
    // The handle finds the entry by id, which is never reused, so ending one subscription cannot
    // remove another with the same name and observer.
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
        }
    });
}

void NotificationCenter::post(Notification notification)
{
    if (!mainLoop_.isMainThread()) {
        // The queued task uses this centre, so the centre must still exist when the loop runs it.
        mainLoop_.post([this, notification = std::move(notification)] { post(notification); });
        return;
    }
    deliver(notification);
    if (send_)
        send_(notification);
}

void NotificationCenter::receive(Notification notification)
{
    // Queued even when called on the main thread, and given to deliver() rather than post(), so
    // send_ does not pass it back out.
    mainLoop_.post([this, notification = std::move(notification)] { deliver(notification); });
}

void NotificationCenter::deliver(const Notification& notification)
{
    std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> targets;
    {
        // The lock covers only the log and the snapshot. Observers run without it, since the mutex
        // is not recursive and they may observe, post or unsubscribe. One added during a delivery
        // waits for the next post.
        std::lock_guard lock(state_->mutex);
        state_->log.push_back(notification);
        for (const auto& entry : state_->entries)
            if (entry.name == notification.name && (!entry.object || entry.object == notification.object))
                targets.emplace_back(entry.id, entry.observer);
    }
    // The shared pointer keeps a callback alive while it runs, even if it ends its own
    // subscription.
    for (const auto& [id, observer] : targets) {
        // An observer removed by an earlier one in this same delivery is not called.
        bool live;
        {
            std::lock_guard lock(state_->mutex);
            live = std::any_of(state_->entries.begin(), state_->entries.end(), [id = id](const Entry& e) { return e.id == id; });
        }
        if (live)
            (*observer)(notification);
    }
}

std::vector<Notification> NotificationCenter::posted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

Subscription ChangeSignal::connect(std::function<void()> slot)
{
    uint64_t id = nextId_++;
    state_->connected.push_back({ id, std::make_shared<std::function<void()>>(std::move(slot)) });
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock())
            std::erase_if(state->connected, [id](const Slot& s) { return s.id == id; });
    });
}

void ChangeSignal::emit()
{
    // This reference keeps the state readable after a slot destroys the signal, so the loop can
    // see alive turn false without touching this object again.
    auto state = state_;
    auto snapshot = state->connected;
    for (const auto& slot : snapshot) {
        if (!state->alive)
            return;
        // A slot removed by an earlier one in this same emission is not called.
        bool live = std::any_of(state->connected.begin(), state->connected.end(), [&](const Slot& s) { return s.id == slot.id; });
        if (live)
            (*slot.call)();
    }
}

} // namespace velmot::platform
