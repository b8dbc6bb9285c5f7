/*
 * Feeds hand-made flags-changed events into HotkeyMonitor::step and checks both the event it
 * returns and the mode it leaves behind. A Driver carries the key, its latch and the state from
 * one event to the next, so the rows of a scenario depend on the events before them. A reset, or a
 * fresh Driver, starts the next scenario from a default state. Where the length of a hold matters
 * the instants are passed in, so no row has to wait.
 */
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <chrono>

namespace velmot {

namespace {

using Event = HotkeyMonitor::Event;
using Mode = HotkeyMonitor::Mode;
using Instant = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Flag bits describe the modifiers down after the change, so kOption | kShift means both are held
// and 0 means none is.
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kSecondaryFn = 0x800000;
// Every event of a real tap carries the non-coalesced bit; the state machine must look past it.
constexpr uint64_t kNonCoalesced = 0x100;

// The key code tells the left key from the right where the flag cannot: 58 and 61 both arrive with
// kOption.
constexpr int64_t kRightOption = 61;
constexpr int64_t kLeftOption = 58;
constexpr int64_t kFn = 63;
constexpr int64_t kLeftShift = 56;

// Fixed bases to which the scenarios add their offsets. t0 lies later than t1, so the state has to
// be replaced when a scenario moves from one to the other, or time would run backwards within a
// hold.
const Instant t0 { seconds(2'000'000) };
const Instant t1 { seconds(1'000'000) };

// One key with its latch, driven one flags-changed event at a time with Sticky Keys off.
struct Driver {
    Hotkey key;
    std::optional<LatchKey> latch;
    HotkeyMonitor::State state;

    std::optional<Event> event(int64_t keyCode, uint64_t flags, Instant at)
    {
        // The non-coalesced bit is added here, so the rows can pass plain modifier bits.
        return HotkeyMonitor::step(state, key, latch, keyCode, flags | kNonCoalesced, false, at);
    }
    // For rows in which the length of the hold plays no part; the event is stamped with the wall
    // clock.
    std::optional<Event> event(int64_t keyCode, uint64_t flags)
    {
        return event(keyCode, flags, std::chrono::system_clock::now());
    }
    // Clears the state alone; key and latch stay, so the next scenario runs with the same setup.
    void reset() { state = {}; }
};

// An unknown name gives fn instead of an empty value, so the right-option rows would then be
// driven against the wrong key.
Hotkey named(std::string_view name) { return Hotkey::named(name).value_or(Hotkey::fn()); }

} // namespace

void SelfTest::hotkeyStateMachine(Checks& checks)
{
    checks.heading("HotkeyMonitor.step");
    const auto shift = LatchKey::named("shift");
    const auto control = LatchKey::named("control");
    const std::optional<Event> pressed = Event::pressed;
    const std::optional<Event> released = Event::released;

    Driver d { named("right-option"), shift, {} };
    checks.expect(d.event(kRightOption, kOption), pressed, "right-option down starts a take");
    checks.expect(d.event(kRightOption, 0), released, "right-option up ends it");
    checks.expect(d.state.mode, Mode::idle, "and lands back in idle");
    d.reset();
    // The flag is the same as in a right-option press, so only the key code, 58 instead of 61, can
    // turn this event away.
    checks.expect(!d.event(kLeftOption, kOption).has_value(), true, "left-option does not trigger a right-option hotkey");
    checks.expect(d.state.mode, Mode::idle, "and leaves the state untouched");

    d = { Hotkey::fn(), shift, {} };
    checks.expect(d.event(kFn, kSecondaryFn), pressed, "fn down starts a take");
    checks.expect(d.event(kFn, 0), released, "fn up ends it");

    d = { named("right-option"), std::nullopt, {} };
    d.event(kRightOption, kOption | kShift);
    checks.expect(d.state.mode, Mode::holding, "with no latch, holding shift too is still just a hold");
    checks.expect(d.event(kRightOption, 0), released, "and releasing ends the take as usual");

    d = { named("right-option"), control, {} };
    d.event(kRightOption, kOption | kShift, t0);
    checks.expect(d.state.mode, Mode::holding, "shift does not latch when control is the latch key");
    // The event carries the hotkey's own code, so the lock has to come from the control bit in the
    // flags and not from a control key code.
    d.event(kRightOption, kOption | kControl, t0 + seconds(1));
    checks.expect(d.state.mode, Mode::locked, "and control does, once the hold has lasted");

    d = { named("right-option"), shift, {} };
    d.event(kRightOption, kOption, t1);
    checks.expect(d.state.mode, Mode::holding, "the hotkey alone is a hold");
    d.event(kLeftShift, kOption | kShift, t1 + seconds(1));
    checks.expect(d.state.mode, Mode::locked, "shift a second into the hold locks the take");
    // The flags are 0, so shift is up as well: the lock outlasts both keys until the hotkey is
    // pressed again.
    checks.expect(!d.event(kRightOption, 0, t1 + milliseconds(1100)).has_value(), true,
        "releasing the hotkey does not end a locked take");
    checks.expect(d.event(kRightOption, kOption, t1 + seconds(2)), released, "the next press ends a locked take");

    d.reset();
    // Shift goes down at 0 ms, alt joins at 50 ms and leaves at 110 ms with shift still held. The
    // last event therefore still has kShift set, and the end must be read from the cleared kOption
    // bit.
    d.event(kLeftShift, kShift, t1);
    checks.expect(d.state.mode, Mode::idle, "shift alone does nothing");
    checks.expect(d.event(kRightOption, kOption | kShift, t1 + milliseconds(50)), pressed,
        "alt arriving under a held shift still starts a take");
    checks.expect(d.state.mode, Mode::holding, "but it is a hold, not a lock — the chord was 50ms");
    checks.expect(d.event(kRightOption, kShift, t1 + milliseconds(110)), released,
        "and releasing alt ends it, as typing a character should");
    checks.expect(d.state.mode, Mode::idle, "leaving nothing latched behind");

    d.reset();
    d.event(kRightOption, kOption, t1);
    d.event(kLeftShift, kOption | kShift, t1 + milliseconds(80));
    checks.expect(d.state.mode, Mode::holding, "shift 80ms into a hold does not lock");

    // The latch's own figure, from both sides: a hold of 0.4 s may lock, a shorter one may not.
    constexpr auto latchAfter = milliseconds(400);
    d.reset();
    d.event(kRightOption, kOption, t1);
    // 399 ms stays a hold and 400 ms locks, so the bound is inclusive.
    d.event(kLeftShift, kOption | kShift, t1 + latchAfter - milliseconds(1));
    checks.expect(d.state.mode, Mode::holding, "shift just under 0.4 s into a hold does not lock");
    d.reset();
    d.event(kRightOption, kOption, t1);
    d.event(kLeftShift, kOption | kShift, t1 + latchAfter);
    checks.expect(d.state.mode, Mode::locked, "and at 0.4 s it does");

    d.reset();
    d.event(kRightOption, kOption);
    // The code is left shift's, yet the option bit is gone. The take must end on the flags alone,
    // as it would have to if the hotkey's own release event did not arrive.
    checks.expect(d.event(kLeftShift, 0), released, "an unrelated event showing the flag clear releases the take");
}

} // namespace velmot
