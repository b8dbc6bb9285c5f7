#pragma once

#include "velmot/app/sim/ScenarioScript.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/RunLoop.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmot::platform::sim {

class SimAudio;
class SimKeyboard;

// The scenario's person: waits until a key tap runs (a tap that hears flags-changed events, as
// the key monitor's does), then does each act at its time counted from that moment: a key goes
// down or up as a person's key would, the default input device plays an audio file once, or the
// quit callback runs. Acts run in the order of their times (the file's order among equal times);
// acts whose time has passed run at once. Main sequence only; destroying it calls off what is
// still to come.
class ScenarioPerson {
public:
    // Times are read from the loop's clock. `quit` runs for a "quit" act (the agent raises
    // SIGTERM on itself there). Made before the key monitor starts, it counts from the moment the
    // monitor's tap runs; made while a key tap already runs, from its own making.
    ScenarioPerson(std::vector<PersonAct> acts, RunLoop& loop, SimKeyboard& keyboard, SimAudio& audio,
        std::function<void()> quit);
    ~ScenarioPerson();
    ScenarioPerson(const ScenarioPerson&) = delete;
    ScenarioPerson& operator=(const ScenarioPerson&) = delete;

    // The uptime at which the acts' clock started; nothing while no key tap has run.
    std::optional<Seconds> startedAt() const { return startedAt_; }
    // How many acts have been done.
    size_t done() const { return next_; }
    // Runs after each "speak" act has started the file playing.
    void onSpeak(std::function<void()> spoke) { spoke_ = std::move(spoke); }

private:
    void start();
    void schedule();
    void runDue(Seconds upTo);
    void perform(const PersonAct& act);

    std::vector<PersonAct> acts_;
    RunLoop& loop_;
    SimKeyboard& keyboard_;
    SimAudio& audio_;
    std::function<void()> quit_;
    std::function<void()> spoke_;
    Subscription taps_;
    std::optional<Seconds> startedAt_;
    size_t next_ = 0;
    Cancelable timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmot::platform::sim
