#include "velmot/platform/sim/SimKeyboard.hpp"

#include "velmot/platform/RunLoop.hpp"

#include <algorithm>

namespace velmot::platform::sim {

struct SimKeyboard::TapState {
    uint64_t id;
    Pid owner;
    uint64_t mask;
    Callback callback;
    bool enabled = false;
    RunLoop* loop = nullptr;
    bool invalidated = false;
};

// The owner's handle. Going away invalidates the tap, so the system forgets it.
class SimKeyboard::Tap final : public EventTap {
public:
    explicit Tap(std::shared_ptr<TapState> state)
        : state_(std::move(state))
    {
    }
    ~Tap() override { invalidate(); }

    void setEnabled(bool enabled) override
    {
        if (!state_->invalidated)
            state_->enabled = enabled;
    }
    void attach(RunLoop& loop) override
    {
        if (!state_->invalidated)
            state_->loop = &loop;
    }
    void detach() override { state_->loop = nullptr; }
    void invalidate() override
    {
        state_->invalidated = true;
        state_->enabled = false;
        state_->loop = nullptr;
    }

private:
    std::shared_ptr<TapState> state_;
};

SimKeyboard::SimKeyboard(const ProcessInfo& process, SimPermissions& permissions)
    : process_(process)
    , permissions_(permissions)
{
}

SimKeyboard::~SimKeyboard() = default;

std::unique_ptr<EventTap> SimKeyboard::createListenOnly(uint64_t mask, Callback callback)
{
    if (!permissions_.accessibilityGranted() || permissions_.inputMonitoring() != HidAccess::granted)
        return nullptr;
    if (faults_.check(Op::createTap))
        return nullptr;
    auto state = std::make_shared<TapState>(TapState { nextTapId_++, process_.pid(), mask, std::move(callback) });
    taps_.push_back(state);
    return std::make_unique<Tap>(std::move(state));
}

std::vector<std::shared_ptr<SimKeyboard::TapState>> SimKeyboard::liveTaps() const
{
    std::erase_if(taps_, [](const std::weak_ptr<TapState>& tap) {
        auto state = tap.lock();
        return !state || state->invalidated;
    });
    std::vector<std::shared_ptr<TapState>> live;
    for (const auto& tap : taps_)
        live.push_back(tap.lock());
    return live;
}

std::optional<int> SimKeyboard::tapsOwnedBy(Pid pid)
{
    if (faults_.check(Op::listTaps))
        return std::nullopt;
    auto live = liveTaps();
    return static_cast<int>(std::count_if(live.begin(), live.end(), [pid](const auto& tap) { return tap->owner == pid; }));
}

std::vector<TapInfo> SimKeyboard::taps() const
{
    std::vector<TapInfo> infos;
    for (const auto& tap : liveTaps())
        infos.push_back({ tap->id, tap->owner, tap->mask, tap->enabled, tap->loop != nullptr });
    return infos;
}

uint64_t SimKeyboard::modifierFlags(FlagsState) const { return flags_; }

void SimKeyboard::press(uint16_t keyCode, uint64_t flag)
{
    down_[keyCode] = flag;
    flags_ |= flag;
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::release(uint16_t keyCode, uint64_t flag)
{
    down_.erase(keyCode);
    bool stillHeld = std::any_of(down_.begin(), down_.end(), [flag](const auto& key) { return key.second == flag; });
    if (!stillHeld)
        flags_ &= ~flag;
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::flags(uint16_t keyCode, uint64_t flags)
{
    flags_ = flags;
    std::erase_if(down_, [flags](const auto& key) { return (flags & key.second) != key.second; });
    deliver({ EventType::flagsChanged, keyCode, flags_, 0 });
    settle();
}

void SimKeyboard::keyDown(uint16_t keyCode, std::optional<uint64_t> flags, Pid source)
{
    deliver({ EventType::keyDown, keyCode, flags.value_or(flags_), source });
    settle();
}

void SimKeyboard::disableTap(TapDisabledBy reason, std::optional<uint64_t> id)
{
    KeyEvent notice { reason == TapDisabledBy::timeout ? EventType::tapDisabledByTimeout
                                                       : EventType::tapDisabledByUserInput };
    for (const auto& tap : liveTaps()) {
        if (id && tap->id != *id)
            continue;
        tap->enabled = false;
        deliverTo(tap, notice, true);
    }
    settle();
}

void SimKeyboard::deliver(const KeyEvent& event)
{
    for (const auto& tap : liveTaps())
        if (tap->enabled && (tap->mask & eventMaskBit(event.type)))
            deliverTo(tap, event, false);
}

void SimKeyboard::deliverTo(const std::shared_ptr<TapState>& tap, const KeyEvent& event, bool evenWhenDisabled)
{
    if (!tap->loop)
        return;
    // The system queues the event on the tap's port; the run loop hands it to the callback
    // unless the tap went away (or was switched off) in between.
    tap->loop->post([weak = std::weak_ptr<TapState>(tap), event, evenWhenDisabled] {
        auto state = weak.lock();
        if (!state || state->invalidated || !state->loop || !(state->enabled || evenWhenDisabled))
            return;
        auto callback = state->callback;
        callback(event);
    });
}

void SimKeyboard::settle()
{
    if (settle_)
        settle_();
}

} // namespace velmot::platform::sim
