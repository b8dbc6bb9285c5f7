/*
 * Checks HotkeyMonitor, which turns the events of a system keyboard tap into the start, lock, end
 * or abandonment of a push-to-talk take. The tests script key presses and waits on a simulated
 * keyboard and clock, then compare the ordered list of callbacks and the resulting mode. Further
 * tests cover the tap itself (permissions, rebuilding, being switched off by the system), the
 * reading of Sticky Keys, and recording a new key. Cases in a loop mostly share one keyboard, so
 * they have to leave no key down for the next.
 */
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimEnvironment;
using platform::sim::SimPreferences;
using platform::sim::TapDisabledBy;
using Mode = HotkeyMonitor::Mode;
using Event = HotkeyMonitor::Event;

// The result of named() is dereferenced as the program starts, so each name has to be one it
// knows.
const Hotkey kFn = *Hotkey::named("fn");
const Hotkey kRightOption = *Hotkey::named("right-option");
const Hotkey kLeftOption = *Hotkey::named("left-option");
const Hotkey kRightCommand = *Hotkey::named("right-command");
const Hotkey kLeftShift = *Hotkey::named("left-shift");
const Hotkey kLeftControl = *Hotkey::named("left-control");
const LatchKey kShiftLatch = *LatchKey::named("shift");
const LatchKey kControlLatch = *LatchKey::named("control");

constexpr uint16_t kKeyA = 0;
constexpr uint16_t kKeyB = 11;
constexpr uint16_t kKeyW = 13;
constexpr uint16_t kDelete = 51;
constexpr uint16_t kRightArrow = 124;
constexpr uint16_t kGlobe = 179;

// One thing a person (or the clock) does, in a scripted case.
struct Act {
    // press and release change one key within what is already held, latch replaces the whole flag
    // state, type sends a key-down with no key-up, and wait moves the simulated clock.
    enum class Kind { press, release, latch, type, wait } kind;
    uint16_t keyCode = 0;
    uint64_t flags = 0; // press/release: the key's flag; latch: the whole state after the event
    std::chrono::milliseconds wait {};
};
Act down(const Hotkey& key) { return { Act::Kind::press, static_cast<uint16_t>(key.keyCode), key.flag }; }
Act up(const Hotkey& key) { return { Act::Kind::release, static_cast<uint16_t>(key.keyCode), key.flag }; }
// A flags-changed event of `key` after which exactly `flags` are held (what Sticky Keys sends).
Act latched(const Hotkey& key, uint64_t flags) { return { Act::Kind::latch, static_cast<uint16_t>(key.keyCode), flags }; }
Act type(uint16_t keyCode) { return { Act::Kind::type, keyCode }; }
Act after(std::chrono::milliseconds wait) { return { Act::Kind::wait, 0, 0, wait }; }

// Written in hex, like the flags in the monitor's debug lines.
std::string flagsCall(uint64_t flags) { return fmt::format("flags {:x}", flags); }

class HotkeyMonitorTest : public ::testing::Test {
protected:
    // Every callback is noted in `calls` through `heard`, by default the list itself.
    void make(const Hotkey& key, std::optional<LatchKey> latch = std::nullopt,
        std::function<void(std::string)> heard = {})
    {
        // With no listener given, callbacks land in calls. A test that destroys the monitor from
        // inside a callback passes its own.
        if (!heard)
            heard = [this](std::string call) { calls.push_back(std::move(call)); };
        HotkeyMonitor::Callbacks callbacks;
        // Each lambda holds its own copy of heard, because the parameter is gone once make()
        // returns.
        callbacks.onLock = [heard] { heard("lock"); };
        callbacks.onChord = [heard] { heard("chord"); };
        callbacks.onFlags = [heard](uint64_t flags) { heard(flagsCall(flags)); };
        // The assignment builds the new monitor before it destroys an old one. A test that needs
        // the old tap gone first has to reset the pointer itself.
        monitor = std::make_unique<HotkeyMonitor>(env.platform(), key, std::move(latch), std::move(callbacks), false, err);
    }
    void start()
    {
        // Presses and releases go straight into calls, not through heard. Tests that act on them
        // call monitor->start themselves.
        monitor->start([this](Event event) { calls.push_back(event == Event::pressed ? "pressed" : "released"); });
    }
    void perform(const std::vector<Act>& acts)
    {
        // Unless delivery is held, the callbacks of these acts have run when perform() returns, so
        // tests can compare calls right after it.
        auto& keyboard = env.keyboard();
        for (const auto& act : acts) {
            switch (act.kind) {
            case Act::Kind::press:
                keyboard.press(act.keyCode, act.flags);
                break;
            case Act::Kind::release:
                keyboard.release(act.keyCode, act.flags);
                break;
            case Act::Kind::latch:
                keyboard.flags(act.keyCode, act.flags);
                break;
            case Act::Kind::type:
                keyboard.keyDown(act.keyCode);
                break;
            case Act::Kind::wait:
                env.advance(act.wait);
                break;
            }
        }
    }

    SimEnvironment env;
    std::ostringstream err;
    std::vector<std::string> calls;
    // Declared last and so destroyed first: its callbacks write into calls, and it was given env
    // and err, which have to outlive it.
    std::unique_ptr<HotkeyMonitor> monitor;
};

TEST_F(HotkeyMonitorTest, stateMachineWalks)
{
    const uint64_t fn = ModifierFlag::fn, shift = ModifierFlag::shift, option = ModifierFlag::option;
    struct Case {
        std::string name;
        // The two Option keys share one flag, so the key code has to tell them apart. Tapping the
        // left one during a hold of the right neither ends nor restarts the take; it only makes
        // the flags be reported again.
        Hotkey key;
        std::optional<LatchKey> latch;
        // With Sticky Keys a tap leaves its flag on, so there is no release to wait for. The first
        // tap reports pressed and lock together, and the next one ends the take even though the
        // flag has not changed.
        bool stickyKeys;
        std::vector<Act> acts;
        std::vector<std::string> calls;
        Mode mode;
    };
    // The edge in these rows is 400 ms after the press. From 400 ms on, the latch key locks the
    // take and a typed key is ordinary typing; at 399 ms the latch key is a plain modifier and a
    // typed key makes a chord, which abandons the take. An opening press reports pressed and then
    // its flags, but the press that ends a locked take reports its flags first and released after.
    // Between lock and that press nothing is reported, neither keys going up nor typing.
    const std::vector<Case> cases = {
        { "a hold starts with pressed, then its flags, and its release ends it", kRightOption, kShiftLatch, false,
            { down(kRightOption), up(kRightOption) }, { "pressed", flagsCall(option), "released" }, Mode::idle },
        { "the other side's Option key is ignored", kRightOption, kShiftLatch, false,
            { down(kLeftOption), after(1s), up(kLeftOption) }, {}, Mode::idle },
        { "the other side's Option key during a hold changes nothing", kRightOption, kShiftLatch, false,
            { down(kRightOption), down(kLeftOption), up(kLeftOption), up(kRightOption) },
            { "pressed", flagsCall(option), flagsCall(option), flagsCall(option), "released" }, Mode::idle },
        { "without a latch key a second modifier is a plain hold", kFn, std::nullopt, false,
            { down(kFn), after(1s), down(kLeftShift), up(kLeftShift), up(kFn) },
            { "pressed", flagsCall(fn), flagsCall(fn | shift), flagsCall(fn), "released" }, Mode::idle },
        { "shift does not latch when control is the latch key; control does", kFn, kControlLatch, false,
            { down(kFn), after(1s), down(kLeftShift), down(kLeftControl) },
            { "pressed", flagsCall(fn), flagsCall(fn | shift), "lock" }, Mode::locked },
        { "the latch at exactly the threshold locks", kFn, kShiftLatch, false,
            { down(kFn), after(400ms), down(kLeftShift) }, { "pressed", flagsCall(fn), "lock" }, Mode::locked },
        { "the latch just under the threshold is a plain hold", kFn, kShiftLatch, false,
            { down(kFn), after(399ms), down(kLeftShift), up(kLeftShift), up(kFn) },
            { "pressed", flagsCall(fn), flagsCall(fn | shift), flagsCall(fn), "released" }, Mode::idle },
        { "shift already down at the press, or 80 ms after it, does not lock", kFn, kShiftLatch, false,
            { down(kLeftShift), down(kFn), after(80ms), up(kLeftShift), down(kLeftShift) },
            { "pressed", flagsCall(fn | shift), flagsCall(fn), flagsCall(fn | shift) }, Mode::holding },
        { "a locked take outlives its release; the next press ends it and its release starts nothing", kFn,
            kShiftLatch, false,
            { down(kFn), after(1s), down(kLeftShift), up(kLeftShift), up(kFn), after(5s), down(kFn), up(kFn) },
            { "pressed", flagsCall(fn), "lock", flagsCall(fn), "released" }, Mode::idle },
        { "shift alone does nothing; option joining it is a hold that ends with option", kRightOption, kShiftLatch,
            false, { down(kLeftShift), after(1s), down(kRightOption), up(kRightOption), up(kLeftShift) },
            { "pressed", flagsCall(option | shift), "released" }, Mode::idle },
        { "a key right after the press abandons the take once; letting go ends nothing", kFn, kShiftLatch, false,
            { down(kFn), after(100ms), type(kKeyA), type(kKeyB), up(kFn), down(kFn) },
            { "pressed", flagsCall(fn), "chord", "pressed", flagsCall(fn) }, Mode::holding },
        { "a key just inside the chord window is a chord", kFn, kShiftLatch, false,
            { down(kFn), after(399ms), type(kKeyA), up(kFn) }, { "pressed", flagsCall(fn), "chord" }, Mode::idle },
        { "a key just outside the chord window is typing during the take", kFn, kShiftLatch, false,
            { down(kFn), after(400ms), type(kKeyA), up(kFn) }, { "pressed", flagsCall(fn), "released" },
            Mode::idle },
        { "Fn's and the globe key's own key-downs are no chord", kFn, kShiftLatch, false,
            { down(kFn), type(63), type(kGlobe), up(kFn) }, { "pressed", flagsCall(fn), "released" }, Mode::idle },
        { "typing during a hands-free take is no chord", kFn, kShiftLatch, false,
            { down(kFn), after(1s), down(kLeftShift), up(kLeftShift), type(kKeyA), after(100ms), type(kKeyB) },
            { "pressed", flagsCall(fn), "lock" }, Mode::locked },
        { "Sticky Keys: a tap locks, the next tap ends though the flag stays, the flag clearing starts nothing",
            kFn, kShiftLatch, true, { latched(kFn, fn), after(3s), latched(kFn, fn), latched(kFn, 0) },
            { "pressed", "lock", flagsCall(fn), "released" }, Mode::idle },
        { "Sticky Keys: the other Option key, latched, is not this key", kRightOption, kShiftLatch, true,
            { latched(kLeftOption, option), latched(kLeftOption, 0) }, {}, Mode::idle },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Set before the monitor exists, so that its first reading already finds the value.
        env.preferences().stickyKeys(c.stickyKeys);
        make(c.key, c.latch);
        start();
        perform(c.acts);
        // The whole list is compared, so the order of calls and the absence of extra ones are
        // tested along with their content.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(monitor->mode(), c.mode);
        perform({ latched(kFn, 0) }); // nothing stays down for the next case
        // Goes before the next make(), so that two monitors do not listen at once.
        monitor.reset();
    }
}

TEST_F(HotkeyMonitorTest, changesThatResetTheStateWithoutCallbacks)
{
    make(kFn, kShiftLatch);
    start();
    // A locked take outlives the release of its key, so it is still open when the setters below
    // are tried on it.
    perform({ down(kFn), after(1s), down(kLeftShift), up(kLeftShift) });
    ASSERT_EQ(monitor->mode(), Mode::locked);
    calls.clear();

    monitor->setLatch(kShiftLatch); // the same latch again
    EXPECT_EQ(monitor->mode(), Mode::locked);
    // A different latch key drops the take, while the same one given again must not cut it off.
    monitor->setLatch(kControlLatch);
    EXPECT_EQ(monitor->mode(), Mode::idle);

    monitor->lockFromMenu();
    EXPECT_EQ(monitor->state(), (HotkeyMonitor::State { false, Mode::locked, std::nullopt }));
    // A take locked from the menu has no key press behind it, and it too survives the same hotkey
    // being set again.
    monitor->setHotkey(kFn);
    EXPECT_EQ(monitor->mode(), Mode::locked);
    monitor->setHotkey(kRightOption);
    EXPECT_EQ(monitor->state(), HotkeyMonitor::State {});
    // These resets are silent, so a caller cannot rely on a callback to learn that its take is
    // over.
    EXPECT_TRUE(calls.empty());

    // A release that went unseen would otherwise swallow the next press.
    monitor->setHotkey(kFn);
    HotkeyMonitor::State state;
    auto now = env.clock().wallNow();
    // Calls step() directly with the same press each time. After the first the state has the key
    // as down, so a second press without a release in between yields nothing.
    auto press = [&] { return HotkeyMonitor::step(state, kFn, kShiftLatch, 63, ModifierFlag::fn, false, now); };
    EXPECT_EQ(press(), Event::pressed);
    EXPECT_EQ(press(), std::nullopt);
    perform({ down(kFn) });
    // No release comes between the two presses. reset() clears the memory of the key being down,
    // so the second press counts and its pair of calls appears again.
    monitor->reset();
    perform({ down(kFn) });
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(ModifierFlag::fn), "pressed", flagsCall(ModifierFlag::fn) }));
}

TEST_F(HotkeyMonitorTest, aReceiverMayDestroyTheMonitor)
{
    make(kFn, kShiftLatch);
    // The receiver destroys the monitor while the monitor is still handling the event. After any
    // call out, the monitor has to find out whether it still exists before it touches its members
    // or makes the next call.
    monitor->start([this](Event) { monitor.reset(); });
    perform({ down(kFn) });
    EXPECT_EQ(monitor, nullptr);
    EXPECT_EQ(calls, std::vector<std::string> {}); // onFlags after pressed never ran on a gone monitor
    EXPECT_EQ(HotkeyMonitor::registeredTaps(env.keyboard(), env.process()), 0);
}

TEST_F(HotkeyMonitorTest, anyCallbackMayDestroyTheMonitor)
{
    const std::string fn = flagsCall(ModifierFlag::fn);
    struct Case {
        std::string name;
        bool stickyKeys;
        // Each expected list ends with this call, even where the acts go on with more key events,
        // such as Shift going up after the lock.
        std::string destroyedBy; // the call after which the monitor is gone
        std::function<void()> acts;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { "onLock", false, "lock", [&] { perform({ down(kFn), after(1s), down(kLeftShift), up(kLeftShift) }); },
            { "pressed", fn, "lock" } },
        { "onFlags as a locked take ends, before its release", true, fn,
            [&] { perform({ latched(kFn, ModifierFlag::fn), after(3s), latched(kFn, ModifierFlag::fn) }); },
            { "pressed", "lock", fn } },
        { "onChord", false, "chord", [&] { perform({ down(kFn), type(kKeyA), up(kFn) }); }, { "pressed", fn, "chord" } },
        { "the release a resync finds", false, "released",
            [&] {
                // The order matters: with delivery held, the tap goes off and the key goes up
                // before the monitor hears of either. When delivery resumes it finds the key no
                // longer down and reports the release itself, so this destruction happens on a
                // path that no key event started.
                perform({ down(kFn) });
                env.holdDelivery();
                env.keyboard().disableTap(TapDisabledBy::timeout);
                env.keyboard().release(63, ModifierFlag::fn);
                env.holdDelivery(false);
                env.runUntilIdle();
            },
            { "pressed", fn, "released" } },
        { "Record a Key's answer", false, "captured",
            [&] {
                // The answer comes through a callback of its own, which therefore notes the call
                // and destroys the monitor without the help of gone.
                monitor->setOnCapture([&](const HotkeyMonitor::Captured&) {
                    calls.push_back("captured");
                    monitor.reset();
                });
                perform({ down(kRightCommand), up(kRightCommand) });
            },
            { "captured" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.preferences().stickyKeys(c.stickyKeys);
        env.advance(2s); // a fresh reading for the new monitor
        calls.clear();
        auto gone = [&](std::string call) {
            calls.push_back(call);
            if (call == c.destroyedBy)
                monitor.reset();
        };
        make(kFn, kShiftLatch, gone);
        monitor->start([=](Event event) { gone(event == Event::pressed ? "pressed" : "released"); });
        c.acts();
        EXPECT_EQ(monitor, nullptr);
        EXPECT_EQ(calls, c.calls);
        // The tap must leave with its monitor even when the monitor is destroyed from inside a
        // callback.
        EXPECT_EQ(HotkeyMonitor::registeredTaps(env.keyboard(), env.process()), 0);
        perform({ latched(kFn, 0) });
    }
}

// The tap ----------------------------------------------------------------------------------------

TEST_F(HotkeyMonitorTest, startNeedsBothPermissionsAndATap)
{
    using Kind = HotkeyMonitor::HotkeyError::Kind;
    using platform::HidAccess;
    using Op = platform::sim::SimKeyboard::Op;
    struct Case {
        std::string name;
        bool accessibility;
        HidAccess inputMonitoring;
        bool refused;
        Kind kind;
        std::string message;
        int prompts, requests;
    };
    // A missing Accessibility grant and a refused tap share the kind tapCreateFailed; the printed
    // line and the prompt count tell them apart. Input Monitoring that is still undecided is
    // treated like a denied one: one request, the same message and the same error.
    const Case cases[] = {
        { "no Accessibility", false, HidAccess::granted, false, Kind::tapCreateFailed,
            "accessibility not granted — system prompt opened. Grant access, then quit and relaunch velmot.\n", 1, 0 },
        { "Input Monitoring undecided", true, HidAccess::unknown, false, Kind::inputMonitoringDenied,
            "input monitoring not granted — the hotkey cannot fire. Grant it in System Settings → Privacy & Security → "
            "Input Monitoring, then relaunch velmot.\n",
            0, 1 },
        { "Input Monitoring denied", true, HidAccess::denied, false, Kind::inputMonitoringDenied,
            "input monitoring not granted — the hotkey cannot fire. Grant it in System Settings → Privacy & Security → "
            "Input Monitoring, then relaunch velmot.\n",
            0, 1 },
        { "the system refuses the tap", true, HidAccess::granted, true, Kind::tapCreateFailed, "", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine for each case keeps the prompt and request counts from adding up.
        SimEnvironment machine;
        machine.permissions().setAccessibility(c.accessibility);
        machine.permissions().setInputMonitoring(c.inputMonitoring);
        if (c.refused)
            machine.keyboard().faults().failNext(Op::createTap);
        std::ostringstream out;
        // A stream for each case, so the whole output can be compared with the one expected
        // message, or with nothing.
        HotkeyMonitor monitor(machine.platform(), kFn, kShiftLatch, {}, false, out);
        try {
            monitor.start([](Event) {});
            // Reached only if start() did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "started";
        } catch (const HotkeyMonitor::HotkeyError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_STREQ(error.what(), c.kind == Kind::tapCreateFailed ? "tapCreateFailed" : "inputMonitoringDenied");
        }
        EXPECT_EQ(out.str(), c.message);
        EXPECT_FALSE(monitor.hasTap());
        EXPECT_EQ(machine.permissions().accessibilityPrompts(), c.prompts);
        EXPECT_EQ(machine.permissions().inputMonitoringRequests(), c.requests);

        // Once the person grants what was missing, the next start listens.
        machine.permissions().setAccessibility(true);
        machine.permissions().setInputMonitoring(HidAccess::granted);
        int events = 0;
        // The same monitor is started again, so a failed start must leave nothing behind that
        // blocks a later one. failNext covered one tap only, so the refused case can get its tap
        // now.
        monitor.start([&](Event) { ++events; });
        machine.keyboard().press(63, ModifierFlag::fn);
        EXPECT_EQ(events, 1);
    }
}

TEST_F(HotkeyMonitorTest, tapsAreCountedWhileUpAndGoWithTheirMonitor)
{
    // Counts from the system's list of taps rather than from what the monitor remembers, so a tap
    // left behind would show.
    auto registered = [&] { return HotkeyMonitor::registeredTaps(env.keyboard(), env.process()); };
    make(kFn, kShiftLatch);

    // Arming again while armed changes nothing: one tap, and the first receiver keeps the events.
    start();
    monitor->start([this](Event) { calls.push_back("second receiver"); });
    EXPECT_EQ(registered(), 1);
    perform({ down(kFn), up(kFn) });
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(ModifierFlag::fn), "released" }));
    monitor->stop();
    calls.clear();

    // Several rounds, because a tap that stop() failed to remove would show as a count that
    // climbs.
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        start();
        EXPECT_EQ(registered(), 1);
        ASSERT_EQ(env.keyboard().taps().size(), 1u);
        // 0x1400 has bits 10 and 12 set, the event types for key-down and flags-changed. Ordinary
        // key-ups are not asked for; a modifier key reports going down and going up both as
        // flags-changed.
        EXPECT_EQ(env.keyboard().taps()[0].mask, 0x1400u);
        EXPECT_TRUE(env.keyboard().taps()[0].enabled);
        EXPECT_TRUE(env.keyboard().taps()[0].attached);
        monitor->stop();
        EXPECT_EQ(registered(), 0);
    }

    // Stopping drops the take and the receiver; a press after the stop reaches nobody.
    start();
    perform({ down(kFn) });
    // Stopping in the middle of a hold reports no released: the list below still ends with the
    // flags of the press.
    monitor->stop();
    EXPECT_EQ(monitor->state(), HotkeyMonitor::State {});
    perform({ up(kFn), down(kFn) });
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(ModifierFlag::fn) }));

    // A listing the system cannot make counts nothing.
    start();
    // The failure is used up by one listing, so the first count is 0 although the tap is up, and
    // the second is 1 again.
    env.keyboard().faults().failNext(platform::sim::SimKeyboard::Op::listTaps);
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(registered(), 1);

    // The tap goes with its monitor, and events already on their way find nobody.
    env.holdDelivery();
    perform({ up(kFn) });
    // The key-up was sent while delivery was held, so it is still waiting when its monitor goes.
    // The list must stay at the two entries from before.
    monitor.reset();
    EXPECT_EQ(registered(), 0);
    env.holdDelivery(false);
    env.runUntilIdle();
    EXPECT_EQ(calls.size(), 2u);
}

// Keys on their way while the tap is taken down, and perhaps made again at once (the idle rebuild):
// the tap has handed them to the main sequence and they wait there, or they still wait at the old
// tap's port, which goes with it.
TEST_F(HotkeyMonitorTest, keysOnTheirWayThroughARebuildAreHeardAndThroughAStopAreNot)
{
    const uint64_t fn = ModifierFlag::fn, option = ModifierFlag::option;
    // stopped and rebuiltBeforeHandling strike once the tap's callback has run but before the main
    // sequence handles what it handed on. rebuiltBeforeTheCallback strikes while the events still
    // wait at the old tap's port and are lost with it.
    enum class Gone { stopped, rebuiltBeforeHandling, rebuiltBeforeTheCallback };
    struct Case {
        std::string name;
        Hotkey key;
        std::vector<Act> before; // heard and handled before
        std::vector<Act> onTheirWay;
        Gone gone;
        std::vector<Act> toTheNewTap; // before the loop turns
        std::vector<std::string> heard; // once the keys on their way are through
        std::vector<Act> afterwards;
        std::vector<std::string> then;
    };
    // A press on its way through a rebuild must be heard once, whatever the moment. Events already
    // handed on are still handled, since the monitor lives through the rebuild; a press lost with
    // the port is made up for by looking at which key is held as the new tap starts. That look
    // must not add a second pressed when the new tap hears the press too, and must not take the
    // other Option key, or a key left down by a chord, for a fresh press.
    const std::vector<Case> cases = {
        { "a press handed on, then the rebuild: the take starts and the release ends it", kFn, {}, { down(kFn) },
            Gone::rebuiltBeforeHandling, {}, { "pressed", flagsCall(fn) }, { up(kFn) }, { "released" } },
        { "a press still at the old tap's port: the rebuilt monitor starts from the key held", kFn, {},
            { down(kFn) }, Gone::rebuiltBeforeTheCallback, {}, { "pressed", flagsCall(fn) }, { up(kFn) },
            { "released" } },
        { "a quick tap handed on whole is a take begun and ended", kFn, {}, { down(kFn), up(kFn) },
            Gone::rebuiltBeforeHandling, {}, { "pressed", flagsCall(fn), "released" }, {}, {} },
        { "a press at the port of a right Option key tap", kRightOption, {}, { down(kRightOption) },
            Gone::rebuiltBeforeTheCallback, {}, { "pressed", flagsCall(option) }, { up(kRightOption) },
            { "released" } },
        { "a press at the new tap at once is heard once", kFn, {}, {}, Gone::rebuiltBeforeTheCallback,
            { down(kFn) }, { "pressed", flagsCall(fn) }, { up(kFn) }, { "released" } },
        { "a press at the old port and its release at the new tap", kFn, {}, { down(kFn) },
            Gone::rebuiltBeforeTheCallback, { up(kFn) }, { "pressed", flagsCall(fn), "released" }, {}, {} },
        { "stopped, not started again: nobody hears it", kFn, {}, { down(kFn) }, Gone::stopped, {}, {},
            { up(kFn), down(kFn) }, {} },
        { "the other Option key held through a rebuild is no press", kRightOption, { down(kLeftOption) }, {},
            Gone::rebuiltBeforeTheCallback, {}, {}, { up(kLeftOption) }, {} },
        { "the key held since a chord is no press after a rebuild", kFn, { down(kFn), type(kKeyA) }, {},
            Gone::rebuiltBeforeTheCallback, {}, {}, { up(kFn), down(kFn) }, { "pressed", flagsCall(fn) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.key, kShiftLatch);
        start();
        // Handled at once, and its calls are then forgotten. What carries over into the rebuild is
        // the monitor's state and the keys still held.
        perform(c.before);
        calls.clear();

        env.holdDelivery();
        perform(c.onTheirWay);
        // With Gone::stopped no start follows, and then even the events already handed on have to
        // be dropped.
        auto takeDown = [&] {
            monitor->stop();
            if (c.gone != Gone::stopped)
                start();
        };
        // With delivery held, the tap's callbacks are already queued. Calling takeDown now gets
        // ahead of them. Posting it puts it behind them but ahead of the handling that they post
        // in turn, which gives the order callbacks, takeDown, handling.
        if (c.gone == Gone::rebuiltBeforeTheCallback)
            takeDown();
        else
            env.runLoop().post(takeDown); // after the tap's callback, before what it handed on
        perform(c.toTheNewTap);
        env.runUntilIdle();
        env.holdDelivery(false);
        EXPECT_EQ(calls, c.heard);

        calls.clear();
        perform(c.afterwards);
        EXPECT_EQ(calls, c.then);
        monitor.reset();
        // The monitor is gone by now, so this is heard by nobody and only clears the keyboard for
        // the next case.
        perform({ latched(c.key, 0) });
    }
}

// Only a start right after the stop of a running tap catches up with the keyboard: a key held as
// a tap begins afresh, at launch or after a start that failed, is not a press.
TEST_F(HotkeyMonitorTest, aKeyHeldAsATapBeginsAfreshIsNoPress)
{
    make(kFn, kShiftLatch);
    // Fn goes down before there is a tap, so no event announces it; only the state of the keyboard
    // could give it away.
    perform({ down(kFn) });
    start();
    // Runs whatever start() may have queued, so that the empty list does not come from looking too
    // early.
    env.runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string> {});

    perform({ up(kFn) });
    monitor->stop();
    env.permissions().setInputMonitoring(platform::HidAccess::denied);
    // This failed start stands between the stop and the next good start. The good one therefore no
    // longer counts as a rebuild, and the Fn key held by then is not taken for a press.
    EXPECT_THROW(start(), HotkeyMonitor::HotkeyError);
    env.permissions().setInputMonitoring(platform::HidAccess::granted);
    perform({ down(kFn) });
    start();
    env.runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string> {});
    // The held key has to go up first; its next press is the first one that counts.
    perform({ up(kFn), down(kFn) });
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(ModifierFlag::fn) }));
}

TEST_F(HotkeyMonitorTest, aTapDisabledBySystemComesBackAndResyncs)
{
    struct Case {
        std::string name;
        TapDisabledBy reason;
        bool handsFree;
        bool letGoWhileOff;
        std::vector<std::string> calls;
        Mode mode;
        std::vector<std::string> afterwards; // the key's next release and press
    };
    const std::string fn = flagsCall(ModifierFlag::fn);
    // What happens depends on the take. A hold whose key went up meanwhile ends with released. One
    // whose key is still down goes on, and its later release ends it. A hands-free take does not
    // depend on the key, so it runs on until the next press, which reports its flags and then
    // released.
    const Case cases[] = {
        { "time-out, key let go meanwhile: the take is released", TapDisabledBy::timeout, false, true, { "released" },
            Mode::idle, { "pressed", fn } },
        { "user input, key still down: nothing changes", TapDisabledBy::userInput, false, false, {}, Mode::holding,
            { "released", "pressed", fn } },
        { "time-out, hands-free take: it stays locked", TapDisabledBy::timeout, true, true, {}, Mode::locked,
            { fn, "released" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(kFn, kShiftLatch);
        start();
        perform({ down(kFn) });
        if (c.handsFree)
            perform({ after(1s), down(kLeftShift), up(kLeftShift) });
        calls.clear();

        // Held so that the key can go up while the tap is off. With delivery running, the monitor
        // would have switched the tap on again before the release.
        env.holdDelivery();
        env.keyboard().disableTap(c.reason);
        if (c.letGoWhileOff)
            env.keyboard().release(63, ModifierFlag::fn); // the tap never hears this
        env.holdDelivery(false);
        env.runUntilIdle();

        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(monitor->mode(), c.mode);
        // Still one tap: the old one is switched on again rather than joined by a second.
        ASSERT_EQ(env.keyboard().taps().size(), 1u);
        EXPECT_TRUE(env.keyboard().taps()[0].enabled);

        // The tap hears again.
        calls.clear();
        // Clears every flag and presses Fn again. Where the key had already been let go, the first
        // of the two events adds no call.
        perform({ latched(kFn, 0), down(kFn) });
        EXPECT_EQ(calls, c.afterwards);
        perform({ latched(kFn, 0) });
        monitor.reset();
        calls.clear();
    }
}

TEST_F(HotkeyMonitorTest, keyDownsTheTapPassesOn)
{
    const uint64_t fn = ModifierFlag::fn, option = ModifierFlag::option, shift = ModifierFlag::shift,
                   command = ModifierFlag::command;
    const platform::Pid ours = env.process().pid();
    struct Case {
        std::string name;
        Hotkey key;
        bool recording;
        uint16_t keyCode;
        uint64_t flags;
        platform::Pid source;
        bool wanted;
    };
    // A key-down is passed on only if the hotkey's own flag is held, or, while recording, any
    // modifier other than Caps Lock. So Fn+Delete passes under an Fn key, while a ⌘ shortcut does
    // not, nor does a capital letter under an Option key. Keys posted by this process are turned
    // down in both modes; otherwise the app's own key-down could count as a chord and abandon the
    // take.
    const Case cases[] = {
        { "typing with nothing held", kFn, false, kKeyA, 0, 0, false },
        { "a ⌘ shortcut under an Fn key", kFn, false, kKeyW, command, 0, false },
        { "Fn+Delete", kFn, false, kDelete, fn, 0, true },
        { "Option+Shift+7 with an Option key", kRightOption, false, 26, option | shift, 0, true },
        { "a capital letter with an Option key", kRightOption, false, kKeyA, shift, 0, false },
        { "a key this process posted", kFn, false, kDelete, fn, ours, false },
        { "recording: any modifier held", kFn, true, kKeyW, command, 0, true },
        { "recording: only Caps Lock on", kFn, true, kKeyA, ModifierFlag::capsLock, 0, false },
        { "recording: a key this process posted", kFn, true, kKeyW, command, ours, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no start() here: wantsKeyDown() is asked directly, so neither permissions nor a
        // tap play a part.
        make(c.key);
        // Setting a capture callback is what puts the monitor into recording.
        if (c.recording)
            monitor->setOnCapture([](const HotkeyMonitor::Captured&) {});
        EXPECT_EQ(monitor->wantsKeyDown({ platform::EventType::keyDown, c.keyCode, c.flags, c.source }), c.wanted);
    }

    // Through the tap: our own key-down inside the chord window never reaches the monitor.
    make(kFn, kShiftLatch);
    start();
    calls.clear();
    perform({ down(kFn) });
    env.keyboard().keyDown(kKeyA, std::nullopt, ours);
    // Both key-downs come right after the press, well inside the chord window, so the source
    // process alone decides between holding on and a chord.
    EXPECT_EQ(monitor->mode(), Mode::holding);
    env.keyboard().keyDown(kKeyA);
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(fn), "chord" }));
}

TEST_F(HotkeyMonitorTest, debugLines)
{
    make(kFn, kShiftLatch);
    monitor->debug = true;
    start();
    perform({ down(kFn), after(100ms), type(kKeyA) });
    env.keyboard().disableTap(TapDisabledBy::userInput);
    // Types and key codes are printed in decimal, flags in hex. The Fn press gives one line as the
    // tap sees it and one as it is handled, while the typed key gives only the chord line. The
    // notice that the tap was disabled arrives as an event with a type of its own, so it prints a
    // tap line before the line about re-enabling.
    EXPECT_EQ(err.str(),
        "  [tap] type=12 keycode=63 flags=800000\n"
        "  [handle] type=12 keycode=63 flags=800000 want=63 pressed=false\n"
        "  [chord] a key went down while held — not a take\n"
        "  [tap] type=4294967295 keycode=0 flags=0\n"
        "  [tap] DISABLED by system — re-enabling\n");
}

// Sticky Keys -------------------------------------------------------------------------------------

TEST_F(HotkeyMonitorTest, stickyKeysIsReadByTheKeysEventsAtMostEveryTwoSecondsAndNeverDuringATake)
{
    // Counts actual reads of the preference, so an answer given from an earlier reading does not
    // add to it.
    auto reads = [&] { return env.preferences().reads(SimPreferences::kUniversalAccess, SimPreferences::kStickyKey); };
    make(kFn, kShiftLatch);
    start();

    perform({ down(kFn) }); // idle before it: read
    EXPECT_EQ(reads(), 1);
    perform({ after(3s), up(kFn) }); // a take is open: not read
    EXPECT_EQ(reads(), 1);
    perform({ after(3s), down(kLeftShift), up(kLeftShift) }); // another key: not read
    EXPECT_EQ(reads(), 1);
    // Counted from the first press at 0 s, this is 6 s and brings the second reading. At 7.999 s
    // that reading is 1.999 s old and stands; at 8 s it is exactly two seconds old and is taken
    // again.
    perform({ down(kFn), up(kFn) });
    EXPECT_EQ(reads(), 2);
    perform({ after(1999ms), down(kFn), up(kFn) }); // the reading still stands
    EXPECT_EQ(reads(), 2);
    perform({ after(1ms), down(kFn), up(kFn) });
    EXPECT_EQ(reads(), 3);

    // A setting changed elsewhere is seen once the domain is synchronised, at the next reading.
    env.preferences().stickyKeys(true);
    // The setting has changed, but the last reading was taken at this very moment of the clock, so
    // the old answer still stands.
    EXPECT_FALSE(monitor->readSticky(env.clock().uptime()));
    env.advance(2s);
    EXPECT_TRUE(monitor->readSticky(env.clock().uptime()));

    // A domain that cannot be read counts as off.
    env.preferences().faults().failAlways(SimPreferences::Op::copyValue);
    // Lets the last reading run out; until then the earlier true would be returned and the failure
    // would not show.
    env.advance(2s);
    EXPECT_FALSE(monitor->readSticky(env.clock().uptime()));
}

TEST_F(HotkeyMonitorTest, stickyKeysNoteNamesTheKey)
{
    // The key's name has to appear in both sentences that speak of it, in its readable form and
    // not as "right-option".
    EXPECT_EQ(StickyKeys::note(kRightOption),
        "Sticky Keys is on, so Velmot listens from one tap of Right Option to the next instead of while it is held. "
        "Sticky Keys can lock Right Option when it is tapped twice, and then it may take an extra tap to start or "
        "finish. Start Dictation in the Velmot menu needs no key at all, and is the dependable way.");
}

// Record a Key ------------------------------------------------------------------------------------

TEST_F(HotkeyMonitorTest, recordingAKey)
{
    const uint64_t option = ModifierFlag::option, control = ModifierFlag::control, caps = ModifierFlag::capsLock,
                   shift = ModifierFlag::shift;
    const std::string chordLine = "Not recorded. That was a key combination. Press one key on its own, then let go.";
    struct Case {
        std::string name;
        bool stickyKeys;
        std::vector<Act> before; // held as recording begins
        std::vector<Act> acts;
        std::string line; // empty: no result
    };
    // A key counts when it goes down and up alone. Another key in between makes a chord, whichever
    // is let go first, except the globe key's own key-down under Fn. Keys held as recording begins
    // must all be up before a new one counts. Under Sticky Keys the key is taken as it goes down,
    // since its flag stays on. Caps Lock is refused when its flag comes on and ignored when it
    // goes off. Code 105 carries the Fn flag and still gives F13, so the key code decides, not the
    // flag.
    const std::vector<Case> cases = {
        { "a key pressed and let go alone", false, {}, { down(kRightOption), up(kRightOption) },
            "Push-to-talk key: Right Option. Option types @, € and brackets on many layouts — typing one would open "
            "the mic." },
        { "nothing is taken while the key is still down", false, {}, { down(kRightOption) }, "" },
        { "the same key as now is recorded like any other", false, {}, { down(kFn), up(kFn) },
            "Push-to-talk key: Fn." },
        { "keys held as recording begins are waited out", false, { down(kLeftControl), down(kRightOption) },
            { up(kRightOption), up(kLeftControl), down(kRightCommand), up(kRightCommand) },
            "Push-to-talk key: Right Command." },
        { "one of two held keys let go records nothing", false, { down(kLeftControl), down(kRightOption) },
            { up(kRightOption) }, "" },
        { "control then option, option let go first", false, {},
            { down(kLeftControl), down(kRightOption), up(kRightOption), up(kLeftControl) }, chordLine },
        { "control then option, control let go first", false, {},
            { down(kLeftControl), down(kRightOption), up(kLeftControl), up(kRightOption) }, chordLine },
        { "both option keys at once", false, {},
            { down(kRightOption), down(kLeftOption), up(kLeftOption), up(kRightOption) }, chordLine },
        { "⌘W", false, {}, { down(kRightCommand), type(kKeyW), up(kRightCommand) }, chordLine },
        { "Control-Option-→", false, {},
            { down(kLeftControl), down(kLeftOption), type(kRightArrow), up(kLeftOption), up(kLeftControl) },
            chordLine },
        { "the globe key's own key-down under Fn", false, {}, { down(kFn), type(kGlobe), up(kFn) },
            "Push-to-talk key: Fn." },
        { "Caps Lock is answered at once and refused", false, {}, { latched(*Hotkey::named("caps-lock"), caps) },
            "Not recorded. Caps Lock switches on and off rather than being held, so it can’t be a push-to-talk key." },
        { "Caps Lock let go answers nothing; the next key is taken", false, {},
            { latched(*Hotkey::named("caps-lock"), 0), down(kRightCommand), up(kRightCommand) },
            "Push-to-talk key: Right Command." },
        { "Caps Lock joining a held key makes a chord", false, {},
            { down(kRightCommand), latched(*Hotkey::named("caps-lock"), ModifierFlag::command | caps),
                latched(kRightCommand, caps) },
            chordLine },
        { "a key recorded by its code", false, {}, { { Act::Kind::press, 105, ModifierFlag::fn }, { Act::Kind::release, 105, ModifierFlag::fn } },
            "Push-to-talk key: F13." },
        { "Sticky Keys: the key is taken as it goes down", true, {}, { latched(kRightOption, option) },
            "Push-to-talk key: Right Option. Option types @, € and brackets on many layouts — typing one would open "
            "the mic." },
        { "Sticky Keys: with another key latched alongside, a chord", true, {},
            { latched(kRightOption, option | shift) }, chordLine },
        { "Sticky Keys: a key latched as recording began is waited out", true, { latched(kLeftControl, control) },
            { latched(kLeftControl, 0), latched(kRightOption, option) },
            "Push-to-talk key: Right Option. Option types @, € and brackets on many layouts — typing one would open "
            "the mic." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.preferences().stickyKeys(c.stickyKeys);
        make(kFn, kShiftLatch);
        start();
        calls.clear();
        perform(c.before);
        std::optional<HotkeyMonitor::Captured> result;
        monitor->setOnCapture([&](const HotkeyMonitor::Captured& captured) {
            // The monitor is done recording before it answers.
            EXPECT_FALSE(monitor->isCapturing());
            EXPECT_EQ(monitor->mode(), Mode::idle);
            // A second answer to the same recording would fail here.
            ASSERT_FALSE(result);
            result = captured;
        });
        perform(c.acts);
        // No answer reads as an empty line, which is how a row says that recording still goes on.
        // The next check ties the two together.
        EXPECT_EQ(result ? Hotkey::recordedLine(*result, false) : "", c.line);
        EXPECT_EQ(monitor->isCapturing(), !result);
        // Recording never reaches the take: not even Fn pressed and let go.
        EXPECT_EQ(calls, std::vector<std::string> {});
        perform({ latched(kFn, 0) });
        // A recording without an answer still holds a callback that refers to result, so the
        // monitor has to go before result does.
        monitor.reset();
    }
}

TEST(HotkeyMonitorCaptureTest, aModifierLetGoWhileAnotherIsDownIsWaitedOut)
{
    // Recording thought nothing was held, but Option goes up with Control still down.
    HotkeyMonitor::Capture capture { true, std::nullopt, false };
    EXPECT_EQ(HotkeyMonitor::capture(capture, 58, ModifierFlag::control, false), std::nullopt);
    EXPECT_FALSE(capture.ready);
    EXPECT_EQ(HotkeyMonitor::capture(capture, 59, 0, false), std::nullopt);
    EXPECT_TRUE(capture.ready);
    EXPECT_EQ(HotkeyMonitor::capture(capture, 62, ModifierFlag::control, false), std::nullopt);
    EXPECT_EQ(HotkeyMonitor::capture(capture, 62, 0, false), HotkeyMonitor::Captured(*Hotkey::named("right-control")));
}

TEST_F(HotkeyMonitorTest, recordingEndsTheTakeItInterruptsAndCanBeCancelled)
{
    make(kFn, kShiftLatch);
    start();
    perform({ down(kFn) });
    ASSERT_EQ(monitor->mode(), Mode::holding);

    int answers = 0;
    // Beginning to record takes the keyboard away from the open take. The release of Fn below only
    // makes the recorder ready, and Right Command is the first key that counts.
    monitor->setOnCapture([&](const HotkeyMonitor::Captured&) { ++answers; });
    EXPECT_FALSE(monitor->capture().ready); // Fn is still down
    perform({ up(kFn), down(kRightCommand), up(kRightCommand) });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(monitor->mode(), Mode::idle);

    // Cancelled: the next ⌘ is not taken as the key, and the key works again.
    monitor->setOnCapture([&](const HotkeyMonitor::Captured&) { ++answers; });
    // Nothing is held this time, so the very next key would count.
    EXPECT_TRUE(monitor->capture().ready);
    perform({ down(kRightCommand) });
    // Cancelled with ⌘ half pressed: neither its release nor a full tap after that may bring an
    // answer, so the count stays at 1.
    monitor->cancelCapture();
    perform({ up(kRightCommand), down(kRightCommand), up(kRightCommand) });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(monitor->isCapturing());
    calls.clear();
    // The full list of calls shows that Fn drives takes again after both an answered and a
    // cancelled recording.
    perform({ down(kFn), up(kFn) });
    EXPECT_EQ(calls, (std::vector<std::string> { "pressed", flagsCall(ModifierFlag::fn), "released" }));
}

} // namespace
} // namespace velmot
