#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmot::platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::map<std::string, std::string> info;
};

// Named posts with a small payload. Observers run on the main sequence, in registration order.
// Three instances: the app's, the workspace's and the distributed one.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    explicit NotificationCenter(RunLoop& mainLoop);

    // [any thread] `object` nullptr observes posts of any object.
    Subscription observe(std::string name, const void* object, Observer observer);
    // [any thread] On the main sequence the observers run at once; elsewhere the post hops there.
    void post(Notification notification);

    // Every notification posted so far (for tests and the self-check).
    std::vector<Notification> posted() const;

    // Carries this centre's posts to other processes (the distributed centre of the app):
    // `observing` runs before the first observer is added, `send` after each post made here was
    // delivered here. Set once, before any observer. Main sequence.
    void bridge(std::function<void()> observing, std::function<void(const Notification&)> send);
    // [any thread] A post that came from another process: delivered here, never sent on.
    void receive(Notification notification);

private:
    struct Entry {
        uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };
    // Held by the centre and, weakly, by its subscriptions, so a subscription that outlives its
    // centre ends quietly.
    struct State {
        std::mutex mutex;
        std::vector<Entry> entries;
        std::vector<Notification> log;
        uint64_t nextId = 0;
    };
    void deliver(const Notification& notification);

    RunLoop& mainLoop_;
    std::function<void()> observing_;
    std::function<void(const Notification&)> send_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The change signal of an observable model: views connect, the model emits after it changed.
// Main sequence only.
class ChangeSignal {
public:
    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;
    ~ChangeSignal() { state_->alive = false; }

    Subscription connect(std::function<void()> slot);
    // A slot may drop the model that owns this signal (a view rebuilt for a new identity): the
    // emission then ends there.
    void emit();

private:
    struct Slot {
        uint64_t id;
        std::shared_ptr<std::function<void()>> call;
    };
    // Shared with the subscriptions (weakly) and with an emission under way.
    struct State {
        std::vector<Slot> connected;
        bool alive = true;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    uint64_t nextId_ = 0;
};

} // namespace velmot::platform
