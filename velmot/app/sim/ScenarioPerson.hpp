#pragma once

#include "velmot/app/sim/ScenarioScript.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/sim/SimStatusBar.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmot::platform::sim {

class SimApps;
class SimAudio;
class SimHotKeys;
class SimKeyboard;
class SimPermissions;
class SimSession;

// What the scenario's person reaches on the machine: the keyboard (and the global hot keys a key
// may be), the microphone, the applications, the menu bar, the take's stages as the agent posts
// them (what a person sees of the overlay), the system's notices of sleep and the screen lock, and
// the session, whose screen-locked flag a lock sets.
struct PersonReach {
    RunLoop& loop;
    SimKeyboard& keyboard;
    SimHotKeys& hotKeys;
    SimAudio& audio;
    SimPermissions& permissions;
    SimApps& apps;
    // The agent's item in the menu bar (its newest); nullptr without one.
    std::function<StatusItem*()> menuBarItem;
    NotificationCenter& appCenter;
    NotificationCenter& workspaceCenter;
    NotificationCenter& distributedCenter;
    SimSession& session;

    // The same hooks of a simulated machine (the tests' environment or the app's platform).
    template <class Machine>
    static PersonReach of(Machine& machine, RunLoop& loop)
    {
        auto& platform = machine.platform();
        auto& bar = machine.statusBar();
        return { loop, machine.keyboard(), machine.hotKeys(), machine.audio(), machine.permissions(), machine.apps(),
            [&bar]() -> StatusItem* {
                auto items = bar.items();
                return items.empty() ? nullptr : items.back();
            },
            platform.appCenter, platform.workspaceCenter, platform.distributedCenter, machine.session() };
    }
};

// The scenario's person: waits until a key tap runs (a tap that hears flags-changed events, as
// the key monitor's does), then does each act at its time counted from that moment: a key goes
// down or up as a person's key would (an ordinary key also reaches the global hot keys), the
// default input device plays an audio file once (silence without microphone access), an app comes
// to the front or another element takes the focus, a row of the agent's menu is clicked, the
// machine sleeps or wakes, the screen locks or unlocks, or the quit callback runs. Acts run in the
// order of their times (the file's order among equal times); acts whose time has passed run at
// once. When no key tap runs within kLongestWait, one line on standard error says the acts wait.
// Main sequence only; destroying it calls off what is still to come.
//
// A person speaks once the take listens: a "speak" act that falls due while no take is listening
// waits for the take's listening stage (at most kLongestWait, then speaks anyway). Once spoken, a
// key is let go only when the microphone has delivered up to the moment the release falls due (a
// loaded machine runs the device threads late; at most kLongestWait). Every later act moves by
// the time waited, so the script keeps its own pace whatever the machine's load.
class ScenarioPerson {
public:
    static constexpr Seconds kLongestWait { 5 };

    // Times are read from the loop's clock. `quit` runs for a "quit" act (the agent raises
    // SIGTERM on itself there). Made before the key monitor starts, it counts from the moment the
    // monitor's tap runs; made while a key tap already runs, from its own making.
    ScenarioPerson(std::vector<PersonAct> acts, PersonReach reach, std::function<void()> quit);
    ~ScenarioPerson();
    ScenarioPerson(const ScenarioPerson&) = delete;
    ScenarioPerson& operator=(const ScenarioPerson&) = delete;

    // The uptime at which the acts' clock started; nothing while no key tap has run.
    std::optional<Seconds> startedAt() const { return startedAt_; }
    // How many acts have been done.
    size_t done() const { return next_; }
    // How long the person has waited for takes to listen so far.
    Seconds waited() const { return waited_; }
    // Runs after each "speak" act has started the file playing.
    void onSpeak(std::function<void()> spoke) { spoke_ = std::move(spoke); }

private:
    void start();
    void schedule();
    void runDue(Seconds upTo);
    void perform(const PersonAct& act);
    // The next act is a "speak" and no take listens: the acts pause.
    void wait();
    // The next act lets go of a key while the microphone is behind `due`: the acts pause until it
    // has caught up.
    void catchUp(Seconds due);
    void pollMicrophone(Seconds due);
    bool microphoneBehind(Seconds due) const;
    // Speaks the waiting act and goes on, the acts' clock moved by the wait.
    void resume();
    void focus(const PersonAct& act);
    void clickMenu(const PersonAct& act);

    std::vector<PersonAct> acts_;
    PersonReach reach_;
    std::function<void()> quit_;
    std::function<void()> spoke_;
    Subscription taps_;
    Subscription stages_;
    bool listening_ = false;
    bool spoken_ = false;
    enum class Waiting { forListening, forMicrophone };
    Waiting waitingFor_ = Waiting::forListening;
    std::optional<Seconds> waitingSince_;
    Seconds waited_ { 0 };
    std::optional<Seconds> startedAt_;
    size_t next_ = 0;
    Cancelable timer_;
    Cancelable noTap_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmot::platform::sim
