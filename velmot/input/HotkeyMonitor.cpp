#include "velmot/input/HotkeyMonitor.hpp"

#include <fmt/format.h>

namespace velmot {

using platform::EventType;
using platform::KeyEvent;

namespace {

constexpr int64_t kFnKeyCode = 63;
constexpr int64_t kGlobeKeyCode = 179; // sent by some keyboards while Fn is held
constexpr int64_t kCapsLockKeyCode = 57;

constexpr std::string_view kUniversalAccess = "com.apple.universalaccess";
constexpr std::string_view kStickyKey = "stickyKey";

constexpr std::string_view kAccessibilityMissing
    = "accessibility not granted — system prompt opened. Grant access, then quit and relaunch velmot.\n";
constexpr std::string_view kInputMonitoringMissing
    = "input monitoring not granted — the hotkey cannot fire. Grant it in System Settings → Privacy & Security → "
      "Input Monitoring, then relaunch velmot.\n";

const char* errorName(HotkeyMonitor::HotkeyError::Kind kind)
{
    switch (kind) {
    case HotkeyMonitor::HotkeyError::Kind::tapCreateFailed:
        return "tapCreateFailed";
    case HotkeyMonitor::HotkeyError::Kind::inputMonitoringDenied:
        return "inputMonitoringDenied";
    }
    return "";
}

// The flag of the named modifier key with this code, if it is one.
std::optional<uint64_t> namedModifierFlag(int64_t keyCode)
{
    for (const auto& row : Hotkey::table())
        if (row.keyCode == keyCode)
            return row.flag;
    return std::nullopt;
}

// The monitor behind a liveness token, without keeping the token alive while the monitor works
// (a callback may destroy the monitor, and the token must then read as gone).
HotkeyMonitor* monitorOf(const std::weak_ptr<HotkeyMonitor*>& alive)
{
    auto locked = alive.lock();
    return locked ? *locked : nullptr;
}

// Calls an optional callback through a copy (it may replace itself). Answers whether the monitor
// is still there afterwards.
template <class Callback, class... Args>
bool call(const std::weak_ptr<HotkeyMonitor*>& alive, Callback callback, Args... args)
{
    if (callback)
        callback(args...);
    return !alive.expired();
}

} // namespace

HotkeyMonitor::HotkeyError::HotkeyError(Kind kind)
    : Error(errorName(kind))
    , kind_(kind)
{
}

HotkeyMonitor::HotkeyMonitor(Facilities facilities, Hotkey hotkey, std::optional<LatchKey> latch, Callbacks callbacks,
    bool debug, std::ostream& err)
    : debug(debug)
    , system_(facilities)
    , err_(err)
    , hotkey_(std::move(hotkey))
    , latch_(std::move(latch))
    , callbacks_(std::move(callbacks))
    , self_(std::make_shared<HotkeyMonitor*>(this))
{
    if (!callbacks_.stickyKeysOn)
        callbacks_.stickyKeysOn = [this] { return readStickySetting(); };
}

HotkeyMonitor::~HotkeyMonitor() { stop(); }

void HotkeyMonitor::setHotkey(Hotkey hotkey)
{
    if (hotkey == hotkey_)
        return;
    hotkey_ = std::move(hotkey);
    state_ = {};
}

void HotkeyMonitor::setLatch(std::optional<LatchKey> latch)
{
    bool changed = latch != latch_;
    latch_ = std::move(latch);
    if (changed && state_.mode == Mode::locked)
        state_ = {};
}

void HotkeyMonitor::setOnCapture(std::function<void(const Captured&)> onCapture)
{
    onCapture_ = std::move(onCapture);
    resetCapture();
}

void HotkeyMonitor::cancelCapture()
{
    // The callback goes too, so the next ⌘ is not taken as the key.
    onCapture_ = nullptr;
    resetCapture();
}

void HotkeyMonitor::resetCapture()
{
    capture_ = {};
    capture_.ready = held(system_.keyboard.modifierFlags(platform::FlagsState::combinedSession)).empty();
}

void HotkeyMonitor::start(std::function<void(Event)> onEvent)
{
    if (tap_)
        return; // already listening: a second tap would hear every event twice
    bool replacing = std::exchange(replacing_, false);
    onEvent_ = std::move(onEvent);

    if (!system_.permissions.accessibilityTrusted(true)) {
        err_ << kAccessibilityMissing << std::flush;
        throw HotkeyError(HotkeyError::Kind::tapCreateFailed);
    }
    if (system_.permissions.inputMonitoring() != platform::HidAccess::granted) {
        system_.permissions.requestInputMonitoring();
        err_ << kInputMonitoringMissing << std::flush;
        throw HotkeyError(HotkeyError::Kind::inputMonitoringDenied);
    }

    auto listening = std::make_shared<HotkeyMonitor*>(this);
    auto tap = system_.eventTaps.createListenOnly(kEventMask,
        [heard = std::weak_ptr<HotkeyMonitor*>(listening)](const KeyEvent& event) {
            if (auto* self = monitorOf(heard))
                self->tapReceived(event);
        });
    if (!tap)
        throw HotkeyError(HotkeyError::Kind::tapCreateFailed);
    tap->attach(system_.runLoop);
    tap->setEnabled(true);
    tap_ = std::move(tap);
    listening_ = std::move(listening);
    uint64_t held = system_.keyboard.modifierFlags(platform::FlagsState::combinedSession);
    if (replacing)
        hop([held](HotkeyMonitor& self) { self.catchUp(held); });
    else
        heard_ = held;
}

// Queued behind what the old tap handed on and ahead of all the new tap hears.
void HotkeyMonitor::catchUp(uint64_t held)
{
    if (onCapture_ || !ModifierFlag::isSet(held, hotkey_.flag) || ModifierFlag::isSet(heard_, hotkey_.flag))
        return;
    handle(EventType::flagsChanged, { EventType::flagsChanged, static_cast<uint16_t>(hotkey_.keyCode), held, 0 });
}

void HotkeyMonitor::stop()
{
    if (tap_) {
        replacing_ = true;
        tap_->setEnabled(false);
        tap_->detach();
        tap_->invalidate();
        tap_.reset();
    }
    listening_.reset();
    onEvent_ = nullptr;
    state_ = {};
}

int HotkeyMonitor::registeredTaps(platform::EventTaps& eventTaps, const platform::ProcessInfo& process)
{
    return eventTaps.tapsOwnedBy(process.pid()).value_or(0);
}

void HotkeyMonitor::hop(std::function<void(HotkeyMonitor&)> task)
{
    system_.runLoop.post([alive = std::weak_ptr<HotkeyMonitor*>(self_), task = std::move(task)] {
        auto* self = monitorOf(alive);
        if (self && self->hasTap())
            task(*self);
    });
}

// Runs inside the run loop's event delivery: reads only the key, the recording callback and the
// debug flag, re-enables a disabled tap, and defers everything else with a copy of the event.
void HotkeyMonitor::tapReceived(const KeyEvent& event)
{
    if (event.type == EventType::keyDown) {
        if (wantsKeyDown(event))
            hop([keyCode = event.keyCode](HotkeyMonitor& self) { self.keyWentDown(keyCode); });
        return;
    }
    if (debug)
        err_ << fmt::format("  [tap] type={} keycode={} flags={:x}\n", static_cast<uint32_t>(event.type), event.keyCode,
            event.flags)
             << std::flush;
    if (event.type == EventType::tapDisabledByTimeout || event.type == EventType::tapDisabledByUserInput) {
        tapDisabled();
        return;
    }
    hop([event](HotkeyMonitor& self) { self.handle(event.type, event); });
}

void HotkeyMonitor::tapDisabled()
{
    if (debug)
        err_ << "  [tap] DISABLED by system — re-enabling\n" << std::flush;
    if (tap_)
        tap_->setEnabled(true);
    // A key let go while the tap was off must still end its take.
    hop([](HotkeyMonitor& self) {
        self.heard_ = self.system_.keyboard.modifierFlags(platform::FlagsState::combinedSession);
        auto event = self.resync(self.heard_);
        if (event)
            call(self.self_, self.onEvent_, *event);
    });
}

bool HotkeyMonitor::wantsKeyDown(const KeyEvent& event) const
{
    if (event.sourcePid == system_.process.pid())
        return false;
    if (onCapture_)
        return !held(event.flags).empty();
    return ModifierFlag::isSet(event.flags, hotkey_.flag);
}

bool HotkeyMonitor::isChordKey(int64_t keyCode) const
{
    return keyCode != hotkey_.keyCode && keyCode != kFnKeyCode && keyCode != kGlobeKeyCode;
}

void HotkeyMonitor::handle(EventType type, const KeyEvent& event)
{
    if (debug)
        err_ << fmt::format("  [handle] type={} keycode={} flags={:x} want={} pressed={}\n",
            static_cast<uint32_t>(type), event.keyCode, event.flags, hotkey_.keyCode, state_.isPressed)
             << std::flush;
    if (type != EventType::flagsChanged)
        return;
    heard_ = event.flags;
    if (onCapture_ || event.keyCode == hotkey_.keyCode)
        readSticky(system_.clock.uptime());
    if (onCapture_) {
        captureEvent(event.keyCode, event.flags);
        return;
    }

    uint64_t flags = event.flags;
    Mode before = state_.mode;
    auto result = step(state_, hotkey_, latch_, event.keyCode, flags, sticky_, system_.clock.wallNow());

    // Callbacks may stop, reset or even destroy the monitor; each step looks again.
    std::weak_ptr<HotkeyMonitor*> alive = self_;
    if (before == Mode::locked && state_.mode == Mode::idle && !call(alive, callbacks_.onFlags, flags))
        return;
    if (result && !call(alive, onEvent_, *result))
        return;
    if (before != Mode::locked && state_.mode == Mode::locked && !call(alive, callbacks_.onLock))
        return;
    if (before != Mode::locked && state_.mode == Mode::holding && ModifierFlag::isSet(flags, hotkey_.flag))
        call(alive, callbacks_.onFlags, flags);
}

void HotkeyMonitor::captureEvent(int64_t keyCode, uint64_t flags)
{
    auto result = capture(capture_, keyCode, flags, sticky_);
    if (!result)
        return;
    auto finished = std::exchange(onCapture_, nullptr);
    resetCapture();
    state_ = {};
    finished(*result);
}

void HotkeyMonitor::keyWentDown(int64_t keyCode)
{
    if (onCapture_) {
        if (capture_.candidate && keyCode != capture_.candidate->keyCode && keyCode != kFnKeyCode
            && keyCode != kGlobeKeyCode)
            capture_.chord = true;
        return;
    }
    if (!isChordKey(keyCode))
        return;
    if (!chord(state_, system_.clock.wallNow()))
        return;
    if (debug)
        err_ << "  [chord] a key went down while held — not a take\n" << std::flush;
    call(self_, callbacks_.onChord);
}

std::optional<HotkeyMonitor::Event> HotkeyMonitor::resync(uint64_t flags) { return resync(state_, hotkey_, flags); }

std::optional<HotkeyMonitor::Event> HotkeyMonitor::resync(State& state, const Hotkey& hotkey, uint64_t flags)
{
    if (!state.isPressed || ModifierFlag::isSet(flags, hotkey.flag))
        return std::nullopt;
    state.isPressed = false;
    state.pressedAt.reset();
    if (state.mode != Mode::holding)
        return std::nullopt; // a hands-free take is not ended by letting go
    state.mode = Mode::idle;
    return Event::released;
}

void HotkeyMonitor::reset() { state_ = {}; }

void HotkeyMonitor::lockFromMenu() { state_ = { false, Mode::locked, std::nullopt }; }

bool HotkeyMonitor::readSticky(platform::Seconds now)
{
    // What the key meant as a take began decides how it ends.
    if (state_.mode != Mode::idle)
        return sticky_;
    if (stickyReadAt_ && now - *stickyReadAt_ < kStickyReadEvery)
        return sticky_;
    stickyReadAt_ = now;
    sticky_ = callbacks_.stickyKeysOn();
    return sticky_;
}

bool HotkeyMonitor::readStickySetting() { return StickyKeys::isOn(system_.preferences); }

std::vector<uint64_t> HotkeyMonitor::held(uint64_t flags)
{
    std::vector<uint64_t> modifiers;
    for (uint64_t flag : ModifierFlag::order)
        if (flag != ModifierFlag::capsLock && ModifierFlag::isSet(flags, flag))
            modifiers.push_back(flag);
    return modifiers;
}

std::optional<HotkeyMonitor::Event> HotkeyMonitor::step(State& state, const Hotkey& hotkey,
    const std::optional<LatchKey>& latch, int64_t keyCode, uint64_t flags, bool sticky,
    std::chrono::system_clock::time_point now)
{
    bool down = ModifierFlag::isSet(flags, hotkey.flag);
    bool ours = keyCode == hotkey.keyCode;

    // Sticky Keys: a tap starts a locked take and the key's next event ends it.
    if (sticky && ours) {
        if (state.mode != Mode::idle) {
            state.mode = Mode::idle;
            state.isPressed = down;
            return Event::released;
        }
        state.isPressed = down;
        if (!down)
            return std::nullopt;
        state.mode = Mode::locked;
        return Event::pressed;
    }

    bool wasPressed = state.isPressed;
    bool pressedNow = false;
    if (ours && down) {
        state.isPressed = true;
        if (!wasPressed)
            state.pressedAt = now;
        pressedNow = true;
    } else if (!down) {
        // The key's own release, or another key's event showing its flag clear.
        state.isPressed = false;
        state.pressedAt.reset();
    } else if (wasPressed) {
        pressedNow = true;
    } else {
        // The flag is down for another key with the same flag (the other Option key).
        state.pressedAt.reset();
    }

    bool latchDown = state.pressedAt && now - *state.pressedAt >= kLatchAfter && latch
        && ModifierFlag::isSet(flags, latch->flag);
    bool newPress = pressedNow && !wasPressed;

    switch (state.mode) {
    case Mode::idle:
        if (!newPress)
            return std::nullopt;
        state.mode = Mode::holding;
        return Event::pressed;
    case Mode::holding:
        if (pressedNow) {
            if (latchDown)
                state.mode = Mode::locked;
            return std::nullopt;
        }
        if (!wasPressed)
            return std::nullopt;
        state.mode = Mode::idle;
        return Event::released;
    case Mode::locked:
        if (!newPress)
            return std::nullopt;
        state.mode = Mode::idle;
        return Event::released;
    }
    return std::nullopt;
}

bool HotkeyMonitor::chord(State& state, std::chrono::system_clock::time_point now)
{
    if (state.mode != Mode::holding || !state.pressedAt || now - *state.pressedAt >= kChordWithin)
        return false;
    state.mode = Mode::idle; // the press stays recorded, so letting go ends nothing
    return true;
}

std::optional<HotkeyMonitor::Captured> HotkeyMonitor::capture(
    Capture& capture, int64_t keyCode, uint64_t flags, bool sticky)
{
    auto heldNow = held(flags);

    // Keys already down as recording began are waited out.
    if (!capture.ready) {
        capture.ready = heldNow.empty();
        return std::nullopt;
    }

    // Caps Lock turning on is answered at once (and then refused); turning off is nothing, and
    // Caps Lock being on never counts as held.
    if (keyCode == kCapsLockKeyCode) {
        if (!ModifierFlag::isSet(flags, ModifierFlag::capsLock))
            return std::nullopt;
        if (!capture.candidate)
            return Hotkey::captured(kCapsLockKeyCode, ModifierFlag::capsLock);
        capture.chord = true;
        return std::nullopt;
    }

    if (capture.candidate) {
        if (heldNow.empty()) {
            Captured result = capture.chord ? Captured(HotkeyChord {}) : Captured(*capture.candidate);
            capture = { true, std::nullopt, false };
            return result;
        }
        // Both Option keys at once are a chord though the flags never change.
        bool onlyTheCandidate = heldNow.size() == 1 && heldNow.front() == capture.candidate->flag;
        if (!onlyTheCandidate || keyCode != capture.candidate->keyCode)
            capture.chord = true;
        return std::nullopt;
    }

    if (heldNow.empty())
        return std::nullopt; // a release is never a key

    // A modifier went up while another is still down: wait until everything is let go.
    if (auto own = namedModifierFlag(keyCode); own && !ModifierFlag::isSet(flags, *own)) {
        capture.ready = false;
        return std::nullopt;
    }
    Hotkey key = Hotkey::captured(keyCode, heldNow.front());
    if (sticky) {
        // Sticky Keys latches the key: no release is coming, so it is answered as it goes down.
        capture = { true, std::nullopt, false };
        if (heldNow.size() == 1)
            return Captured(std::move(key));
        return Captured(HotkeyChord {});
    }
    capture.candidate = std::move(key);
    capture.chord = heldNow.size() > 1;
    return std::nullopt;
}

namespace StickyKeys {

std::string note(const Hotkey& key)
{
    std::string label = key.label();
    return "Sticky Keys is on, so Velmot listens from one tap of " + label + " to the next instead of while it is held. "
        + "Sticky Keys can lock " + label + " when it is tapped twice, and then it may take an extra tap to start or finish. "
        + "Start Dictation in the Velmot menu needs no key at all, and is the dependable way.";
}

bool isOn(platform::SystemPreferences& preferences)
{
    preferences.synchronize(kUniversalAccess);
    auto value = preferences.copyValue(kUniversalAccess, kStickyKey);
    if (const bool* on = value.get<bool>())
        return *on;
    if (const int64_t* number = value.get<int64_t>())
        return *number != 0;
    return false;
}

} // namespace StickyKeys

} // namespace velmot
