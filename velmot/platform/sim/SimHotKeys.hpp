#pragma once

#include "velmot/platform/GlobalHotKeys.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace velmot::platform::sim {

// The system's table of global hot keys on the simulated machine. A person pressing a key that
// this application registered reaches its newest handler as a task on the main sequence (the
// handler takes the event, so older ones never see it); a key another application holds cannot be
// registered. Main sequence only.
class SimHotKeys final : public GlobalHotKeys {
public:
    enum class Op { installHandler, registerKey };

    // What the system holds for one registration of this application.
    struct Registered {
        uint16_t keyCode = 0;
        uint32_t modifiers = 0;
        uint32_t id = 0;
        uint32_t signature = 0;
        bool operator==(const Registered&) const = default;
    };

    explicit SimHotKeys(RunLoop& loop);

    Result<HandlerId> installHandler(Task pressed) override;
    void removeHandler(HandlerId handler) override;
    Result<HotKeyId> registerKey(uint16_t keyCode, uint32_t modifiers, uint32_t id, uint32_t signature) override;
    void unregister(HotKeyId hotKey) override;

    // A person presses `keyCode` with `modifiers` held, whichever application is in front.
    void press(uint16_t keyCode, uint32_t modifiers = 0);
    // Another application holds (or lets go of) `keyCode` with `modifiers` as its hot key.
    void holdElsewhere(uint16_t keyCode, uint32_t modifiers = 0, bool held = true);

    std::vector<Registered> registered() const;
    size_t handlers() const { return handlers_.size(); }
    Faults<Op>& faults() { return faults_; }

    // Run after press(); the environment uses it to settle delivery.
    void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }

private:
    RunLoop& loop_;
    std::map<HandlerId, Task> handlers_;
    std::map<HotKeyId, Registered> keys_;
    std::set<std::pair<uint16_t, uint32_t>> elsewhere_;
    uint64_t nextId_ = 1;
    Faults<Op> faults_;
    std::function<void()> settle_;
};

} // namespace velmot::platform::sim
