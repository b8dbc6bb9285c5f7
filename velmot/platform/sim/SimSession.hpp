#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/SessionState.hpp"
#include "velmot/platform/sim/Faults.hpp"

#include <mutex>

namespace velmot::platform::sim {

// The simulated login session: on the console, unlocked, nobody holding secure input. Holding
// secure input also blinds the keyboard's taps and drops posted key events (wired by the
// environment). Any thread.
class SimSession final : public SessionState {
public:
    enum class Op { dictionary };

    SimSession();
    std::optional<PropertyDict> sessionDictionary() const override;
    // Uptime since the last noted input; since start-up when there was none, 0 without a clock.
    double secondsSinceLastInput() const override;

    // The clock input is timed on, and a key or mouse event that happened now.
    void setClock(const Clock* clock);
    void noteInput();

    // The process holding secure keyboard input; nothing or 0: nobody.
    void setSecureInput(std::optional<Pid> pid);
    // The screen is locked (CGSSessionScreenIsLocked true) or not (the key absent).
    void setScreenLocked(bool locked);
    // Any key set to any value (a wrong type included); an absent value removes the key.
    void setValue(const std::string& key, PropertyValue value);
    // Whether someone holds secure input as the system enforces it (a non-zero integer holder).
    bool secureInputHeld() const;
    // Op::dictionary: the system answers no dictionary.
    Faults<Op>& faults() const { return faults_; }

private:
    mutable std::mutex mutex_;
    PropertyDict dictionary_;
    const Clock* clock_ = nullptr;
    Seconds lastInput_ { 0 };
    mutable Faults<Op> faults_;
};

} // namespace velmot::platform::sim
