#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/Platform.hpp"

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

// The one listener of the push-to-talk key. It turns the modifier events a listen-only event tap
// delivers into the start and end of takes: held (a take while the key is down), locked (hands
// free until the next press), chords that abandon a take, Sticky Keys' tap-to-toggle, and
// Record a Key. Main sequence only; the tap's callback only forwards copies of events there.
// Going away takes its tap down.
class HotkeyMonitor {
public:
    enum class Mode { idle, holding, locked };
    enum class Event { pressed, released };

    struct State {
        bool isPressed = false; // the key is down as far as the monitor knows
        Mode mode = Mode::idle;
        std::optional<std::chrono::system_clock::time_point> pressedAt;
        bool operator==(const State&) const = default;
    };

    // Record a Key's progress.
    struct Capture {
        bool ready = false; // nothing held as recording began, or everything let go since
        std::optional<Hotkey> candidate; // the key held now
        bool chord = false; // another key or modifier joined the candidate
        bool operator==(const Capture&) const = default;
    };
    using Captured = HotkeyCaptured;

    class HotkeyError : public Error {
    public:
        enum class Kind { tapCreateFailed, inputMonitoringDenied };
        explicit HotkeyError(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // What the monitor needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform)
            : Facilities(platform.eventTaps, platform.keyboard, platform.permissions, platform.preferences,
                  platform.process, platform.runLoop, platform.clock)
        {
        }
        Facilities(platform::EventTaps& eventTaps, platform::Keyboard& keyboard, platform::Permissions& permissions,
            platform::SystemPreferences& preferences, const platform::ProcessInfo& process, platform::RunLoop& runLoop,
            const platform::Clock& clock)
            : eventTaps(eventTaps)
            , keyboard(keyboard)
            , permissions(permissions)
            , preferences(preferences)
            , process(process)
            , runLoop(runLoop)
            , clock(clock)
        {
        }
        platform::EventTaps& eventTaps;
        platform::Keyboard& keyboard;
        platform::Permissions& permissions;
        platform::SystemPreferences& preferences;
        const platform::ProcessInfo& process;
        platform::RunLoop& runLoop;
        const platform::Clock& clock;
    };

    static constexpr std::chrono::milliseconds kLatchAfter { 400 }; // a hold this long may lock
    static constexpr std::chrono::milliseconds kChordWithin { 400 }; // a key this soon after the press is a chord
    static constexpr platform::Seconds kStickyReadEvery { 2 };
    // Key-down and flags-changed.
    static constexpr uint64_t kEventMask = platform::eventMaskBit(platform::EventType::keyDown)
        | platform::eventMaskBit(platform::EventType::flagsChanged);

    // What the monitor tells its owner, main sequence; see handle() for their order.
    struct Callbacks {
        std::function<void()> onLock;
        std::function<void()> onChord;
        std::function<void(uint64_t flags)> onFlags;
        // Reads the system's Sticky Keys setting; none: the system preference.
        std::function<bool()> stickyKeysOn;
    };

    // Diagnostics (the debug lines and the permission messages) go to `err`.
    HotkeyMonitor(Facilities facilities, Hotkey hotkey, std::optional<LatchKey> latch, Callbacks callbacks = {},
        bool debug = false, std::ostream& err = std::cerr);
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    const Hotkey& hotkey() const { return hotkey_; }
    // A different key resets the state to idle, without callbacks.
    void setHotkey(Hotkey hotkey);
    const std::optional<LatchKey>& latch() const { return latch_; }
    // Set before each take. A different latch while locked resets the state to idle.
    void setLatch(std::optional<LatchKey> latch);

    // Installing or removing the callback starts or ends Record a Key.
    void setOnCapture(std::function<void(const Captured&)> onCapture);
    bool isCapturing() const { return static_cast<bool>(onCapture_); }
    const Capture& capture() const { return capture_; }
    // Ends Record a Key without a result.
    void cancelCapture();

    bool debug = false;

    // Installs `onEvent` and makes the tap. Starting while the tap runs changes nothing.
    // Throws HotkeyError when a permission is missing or the system refuses the tap.
    // Right after a stop of a running tap (a rebuild) no key is lost: events the old tap heard
    // are still handled, and the key found down that was last heard up is taken as its press.
    void start(std::function<void(Event)> onEvent);
    // Takes the tap down, drops `onEvent` and resets the state. Record a Key is left alone.
    void stop();
    bool hasTap() const { return static_cast<bool>(tap_); }
    // How many event taps this process owns now; 0 when the system cannot say.
    static int registeredTaps(platform::EventTaps& eventTaps, const platform::ProcessInfo& process);

    const State& state() const { return state_; }
    // Expires when the monitor goes: for holders that keep it weakly.
    std::weak_ptr<HotkeyMonitor*> alive() const { return self_; }
    Mode mode() const { return state_.mode; }

    // One flags-changed event of key `keyCode` with `flags`; answers the take's event, if any.
    static std::optional<Event> step(State& state, const Hotkey& hotkey, const std::optional<LatchKey>& latch,
        int64_t keyCode, uint64_t flags, bool sticky, std::chrono::system_clock::time_point now);
    // A key went down during a hold: true (and back to idle) when it came within the chord window.
    static bool chord(State& state, std::chrono::system_clock::time_point now);
    // The modifiers fully set in `flags`: fn, option, command, control, shift in that order.
    static std::vector<uint64_t> held(uint64_t flags);
    // One event during Record a Key; answers the result when recording is over.
    static std::optional<Captured> capture(Capture& capture, int64_t keyCode, uint64_t flags, bool sticky);
    bool isChordKey(int64_t keyCode) const;
    // Whether the tap passes a key-down on: a modifier held while recording, else the key's flag
    // down; never a key this process posted.
    bool wantsKeyDown(const platform::KeyEvent& event) const;

    // A flags-changed event delivered by the tap.
    void handle(platform::EventType type, const platform::KeyEvent& event);
    // A key-down the tap passed on.
    void keyWentDown(int64_t keyCode);
    // Realigns the state with the keyboard after events may have been missed.
    std::optional<Event> resync(uint64_t flags);
    // The same on a state of the caller's: a held take whose key is up is released; a hands-free
    // one only forgets that the key is down.
    static std::optional<Event> resync(State& state, const Hotkey& hotkey, uint64_t flags);
    // Back to idle without callbacks: after an absence, so an unseen release cannot swallow the
    // next press.
    void reset();
    // A take started from the menu is locked open like a hands-free one.
    void lockFromMenu();

    // The Sticky Keys setting, read again at most every 2 s of uptime and never during a take.
    bool readSticky(platform::Seconds now);
    // The last Sticky Keys reading, as it stands.
    bool sticky() const { return sticky_; }

private:
    void tapReceived(const platform::KeyEvent& event);
    void tapDisabled();
    void captureEvent(int64_t keyCode, uint64_t flags);
    void resetCapture();
    bool readStickySetting();
    // Runs `task` later on the main sequence while the monitor listens then: what a tap heard
    // is handled by the tap listening when it gets there, and by nobody after a stop.
    void hop(std::function<void(HotkeyMonitor&)> task);
    // After a rebuild: the old tap lost what still waited at its port, so the key that was down
    // (`held`) as the new tap began, and was last heard up, is taken as pressed.
    void catchUp(uint64_t held);

    Facilities system_;
    std::ostream& err_;
    Hotkey hotkey_;
    std::optional<LatchKey> latch_;
    Callbacks callbacks_;
    std::function<void(const Captured&)> onCapture_;
    Capture capture_;
    bool sticky_ = false;
    std::optional<platform::Seconds> stickyReadAt_;
    std::function<void(Event)> onEvent_;
    std::unique_ptr<platform::EventTap> tap_;
    State state_;
    // Lives as long as the current tap; its callback holds it weakly.
    std::shared_ptr<HotkeyMonitor*> listening_;
    // The modifier flags last heard (or held as a tap began afresh), kept through a rebuild.
    uint64_t heard_ = 0;
    // A running tap was taken down: the next start replaces it.
    bool replacing_ = false;
    // Gone with the monitor: a callback that destroys the monitor is noticed through it.
    std::shared_ptr<HotkeyMonitor*> self_;
};

namespace StickyKeys {
    // The explanation shown while Sticky Keys is on.
    std::string note(const Hotkey& key);
    // The system's switch, read after synchronising its domain; off when unset.
    bool isOn(platform::SystemPreferences& preferences);
}

} // namespace velmot
