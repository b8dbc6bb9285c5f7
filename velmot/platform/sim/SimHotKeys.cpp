/*
 * Keeps handlers and registered keys in two maps and turns a simulated press into a task posted on
 * the run loop. A press matches on key code and modifiers together, and goes to one handler only,
 * whichever key it was. The settle hook then lets the environment run the loop, so the handler has
 * usually been called by the time press() returns.
 */
#include "velmot/platform/sim/SimHotKeys.hpp"

#include <algorithm>

namespace velmot::platform::sim {

SimHotKeys::SimHotKeys(RunLoop& loop)
    : loop_(loop)
{
}

Result<GlobalHotKeys::HandlerId> SimHotKeys::installHandler(Task pressed)
{
    if (auto code = faults_.check(Op::installHandler))
        return failure(*code);
    // Handlers and keys draw on one rising counter, so an id is not reused after removal and the
    // last entry of the map is the newest handler.
    HandlerId handler = nextId_++;
    handlers_.emplace(handler, std::move(pressed));
    return handler;
}

void SimHotKeys::removeHandler(HandlerId handler) { handlers_.erase(handler); }

Result<GlobalHotKeys::HotKeyId> SimHotKeys::registerKey(
    uint16_t keyCode, uint32_t modifiers, uint32_t id, uint32_t signature)
{
    if (auto code = faults_.check(Op::registerKey))
        return failure(*code);
    // The same key code with other modifiers is a different hot key and is accepted.
    if (elsewhere_.contains({ keyCode, modifiers }))
        return failure(kHotKeyExists);
    for (const auto& [_, key] : keys_)
        if (key.keyCode == keyCode && key.modifiers == modifiers)
            return failure(kHotKeyExists);
    HotKeyId hotKey = nextId_++;
    keys_.emplace(hotKey, Registered { keyCode, modifiers, id, signature });
    return hotKey;
}

void SimHotKeys::unregister(HotKeyId hotKey) { keys_.erase(hotKey); }

void SimHotKeys::press(uint16_t keyCode, uint32_t modifiers)
{
    bool ours = std::ranges::any_of(
        keys_, [&](const auto& entry) { return entry.second.keyCode == keyCode && entry.second.modifiers == modifiers; });
    if (ours && !handlers_.empty()) {
        // The handler is looked up when the event is delivered: one removed meanwhile hears nothing.
        HandlerId newest = handlers_.rbegin()->first;
        loop_.post([this, newest] {
            if (auto it = handlers_.find(newest); it != handlers_.end() && it->second) {
                // Called through a copy, because a handler may remove itself and so destroy the
                // stored task while it runs.
                Task pressed = it->second;
                pressed();
            }
        });
    }
    if (settle_)
        settle_();
}

void SimHotKeys::holdElsewhere(uint16_t keyCode, uint32_t modifiers, bool held)
{
    if (held)
        elsewhere_.insert({ keyCode, modifiers });
    else
        elsewhere_.erase({ keyCode, modifiers });
}

std::vector<SimHotKeys::Registered> SimHotKeys::registered() const
{
    std::vector<Registered> keys;
    for (const auto& [_, key] : keys_)
        keys.push_back(key);
    return keys;
}

} // namespace velmot::platform::sim
