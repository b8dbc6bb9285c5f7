#pragma once

#include "velmot/platform/EventTap.hpp"
#include "velmot/platform/Keyboard.hpp"
#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/sim/Faults.hpp"
#include "velmot/platform/sim/SimPermissions.hpp"

#include <deque>
#include <map>
#include <vector>

namespace velmot::platform::sim {

enum class TapDisabledBy { timeout, userInput };

// The keyboard layouts the simulated machine offers; `none` has no Unicode layout data.
enum class Layout { us, dvorak, azerty, none };

enum class MouseButton { left, right, other };

// What the simulated system knows of one live tap.
struct TapInfo {
    uint64_t id = 0;
    Pid owner = 0;
    uint64_t mask = 0;
    bool enabled = false;
    bool attached = false;
};

// The keyboard and the session's event taps of the simulated machine. A test drives it as a
// person would (press, release, latch, type) or as the system would (disable a tap); each event
// reaches every enabled, attached tap that asked for its type, as a task on that tap's run loop,
// exactly as the system delivers it (a tap whose run loop has kTapQueue events waiting misses the
// next ones). While secure input is held, taps hear no key-down or key-up and posted key events
// are dropped. Main sequence only.
class SimKeyboard final : public EventTaps, public Keyboard, public KeyboardLayout {
public:
    enum class Op { createTap, listTaps, post };

    SimKeyboard(const ProcessInfo& process, SimPermissions& permissions);
    ~SimKeyboard() override;
    SimKeyboard(const SimKeyboard&) = delete;
    SimKeyboard& operator=(const SimKeyboard&) = delete;

    std::unique_ptr<EventTap> createListenOnly(uint64_t mask, Callback callback) override;
    std::optional<int> tapsOwnedBy(Pid pid) override;
    uint64_t modifierFlags(FlagsState state) const override;
    uint32_t eventCount(Counted kind) const override;
    // Records the event, counts a key-down, reaches the taps with this process as the source and
    // hands the event to the focused application (the environment's receiver); false when the
    // receiver did not take it.
    bool post(const KeyEvent& event) override;
    bool hasUnicodeLayout() const override { return layout_ != Layout::none; }
    std::optional<std::u16string> translate(uint16_t keyCode) const override;

    // A modifier key goes down or up: a flags-changed event with the key's code and the new state.
    // The flag stays set while another key with the same flag is down.
    void press(uint16_t keyCode, uint64_t flag);
    void release(uint16_t keyCode, uint64_t flag);
    // A flags-changed event of `keyCode` after which exactly `flags` are held (Sticky Keys
    // latching a key, Caps Lock turning on or off).
    void flags(uint16_t keyCode, uint64_t flags);
    // A key-down with the modifiers held now (or `flags`), posted by `source` (0: a person).
    void keyDown(uint16_t keyCode, std::optional<uint64_t> flags = std::nullopt, Pid source = 0);
    // The system disables a tap (every live tap when no id is given) and sends it the notice.
    // Events that come while a tap is disabled are lost to it.
    void disableTap(TapDisabledBy reason, std::optional<uint64_t> id = std::nullopt);

    // A mouse button goes down (counted only; no tap listens for mouse events yet).
    void mouseDown(MouseButton button);
    void setLayout(Layout layout) { layout_ = layout; }
    // One modifier state answers for both kinds unless a test gives one its own flags (a key the
    // hardware still holds that no event told of); nothing: back to the common state.
    void flagsOverride(FlagsState state, std::optional<uint64_t> flags);
    // The `n`-th post from now on (1: the next) and every later one fails; nothing: posts work.
    void failPostsFrom(std::optional<int> n);

    std::vector<TapInfo> taps() const;
    // The events the program posted, in order (dropped ones included): the last kPostedKept.
    static constexpr size_t kPostedKept = 4096;
    const std::deque<KeyEvent>& posted() const { return posted_; }
    // How many events a tap's port holds before its run loop hands them on.
    static constexpr size_t kTapQueue = 4096;
    Faults<Op>& faults() { return faults_; }

    // Whether secure input is held now, and where posted events that are not dropped go (the
    // focused element of the front application), which answers whether the event was taken: a
    // post it refuses fails. Set by the environment.
    void setSecureInputHeld(std::function<bool()> held) { secureInputHeld_ = std::move(held); }
    void setReceiver(std::function<bool(const KeyEvent&)> receiver) { receiver_ = std::move(receiver); }

    // Run at every key or mouse event, injected or posted; the session keeps the time of the last.
    void setOnInput(std::function<void()> onInput) { onInput_ = std::move(onInput); }
    // Run after every verb above; the environment uses it to settle delivery.
    void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }

    // A non-modifier key goes up: a key-up with the modifiers held now, from `source` (0: a person).
    void keyUp(uint16_t keyCode, std::optional<uint64_t> flags = std::nullopt, Pid source = 0);
    // `watcher` hears of every tap that begins to run (enabled and attached to a run loop, where
    // it was not both before), at the moment its owner makes it so, until the subscription ends.
    Subscription whenTapRuns(std::function<void(const TapInfo&)> watcher);

private:
    struct TapState;
    class Tap;

    void deliver(const KeyEvent& event);
    void deliverTo(const std::shared_ptr<TapState>& tap, const KeyEvent& event, bool evenWhenDisabled);
    std::vector<std::shared_ptr<TapState>> liveTaps() const;
    void settle();

    const ProcessInfo& process_;
    SimPermissions& permissions_;
    mutable std::vector<std::weak_ptr<TapState>> taps_;
    uint64_t nextTapId_ = 1;
    std::map<uint16_t, uint64_t> down_; // key code → its flag, for keys held down
    uint64_t flags_ = 0;
    std::map<FlagsState, uint64_t> flagsOverride_;
    uint32_t counts_[4] = {};
    Layout layout_ = Layout::us;
    std::deque<KeyEvent> posted_;
    std::optional<int> postsBeforeFailure_;
    std::function<bool()> secureInputHeld_;
    std::function<bool(const KeyEvent&)> receiver_;
    Faults<Op> faults_;
    std::function<void()> settle_;
    std::function<void()> onInput_;
    struct Watchers;
    std::shared_ptr<Watchers> watchers_;
};

} // namespace velmot::platform::sim
