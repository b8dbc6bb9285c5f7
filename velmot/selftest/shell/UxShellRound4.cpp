/*
 * Checks push-to-talk key handling, menu and spoken wording, the remaking of event taps and the
 * holding back of banners, reporting each row through the Checks object it is given. Small helpers
 * turn capture and step results into short strings, so a whole sequence of key events is compared
 * as one vector and a failure shows where it went wrong. Where a machine is needed it is a
 * simulated one, with its own clock and taps. The rules for holding banners and for waiting on a
 * key come in through Rules instead of being called directly. Rows within a group often build on
 * the state left by the row before, so their order matters.
 */
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TapLife.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellMachine.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmot {

// Lets the self-test kit print a banner field by field when bannerHold compares lists of them. The
// specialization has to sit in velmot and come before the first use that would instantiate
// PrintedType for a banner.
template <> struct PrintedType<BannerHold::Banner> {
    static constexpr std::string_view type = "BannerHold.Banner";
    static auto fields(const BannerHold::Banner& banner)
    {
        return std::tuple { printed::field("title", banner.title), printed::field("body", banner.body),
            printed::field("category", banner.category), printed::field("id", banner.id) };
    }
};

} // namespace velmot

namespace velmot::uxshell {

namespace {

using Captured = HotkeyMonitor::Captured;
using Mode = HotkeyMonitor::Mode;
using Clock = std::chrono::system_clock;

// In the rows below a flags value is the whole modifier state after an event, so two held
// modifiers are or-ed together, as in kControl | kOption.
constexpr uint64_t kCapsLock = ModifierFlag::capsLock;
constexpr uint64_t kShift = ModifierFlag::shift;
constexpr uint64_t kControl = ModifierFlag::control;
constexpr uint64_t kOption = ModifierFlag::option;
constexpr uint64_t kCommand = ModifierFlag::command;
constexpr uint64_t kFnFlag = ModifierFlag::fn;

// Compared for exact equality with the text Hotkey::fit returns, so a change of wording there has
// to be made here too, and in the recordedLine row of voiceOverKeys, which spells it out again.
constexpr std::string_view kVoiceOverWarning
    = "VoiceOver uses Control and Option — every VoiceOver command would open the mic.";

// An unknown name gives a default Hotkey instead of stopping the run, so a mistyped name shows up
// in what a row compares. stickyKeys looks its key up directly, because it wants to stop when the
// key is missing.
Hotkey named(std::string_view name) { return Hotkey::named(name).value_or(Hotkey {}); }

// "none", "chord" or "key(<name>)", as the rows write a capture result.
std::string written(const std::optional<Captured>& result)
{
    if (!result)
        return "none";
    // Whatever was captured that is not a Hotkey is written as a chord, without saying which keys
    // made it up.
    if (const auto* key = std::get_if<Hotkey>(&*result))
        return "key(" + key->name + ")";
    return "chord";
}

// Why Record a Key did not take a result: a chord (as the line Record a Key shows says it after
// "Not recorded. "), or a key that can never work.
std::optional<std::string> refusal(const Captured& result)
{
    const auto* key = std::get_if<Hotkey>(&result);
    if (!key) {
        // The reason is cut out of the full announcement, so the two can't drift apart: "Not
        // recorded. That was a key combination…" becomes "That was a key combination…". If the
        // lead is absent the whole line comes back.
        constexpr std::string_view lead = "Not recorded. ";
        const auto line = Hotkey::recordedLine(result, false);
        return line.starts_with(lead) ? line.substr(lead.size()) : line;
    }
    // Only a blocking fit refuses a key. One that merely warns, like the VoiceOver warning, falls
    // through to nullopt and counts as taken.
    if (auto fit = key->fit(); fit.kind == Hotkey::Fit::Kind::blocking)
        return fit.text;
    return std::nullopt;
}

// One modifier event: the key that changed, and the modifier flags still set after the change. {
// 61, kOption } is that key going down, { 61, 0 } the same key coming up with nothing else held.
struct Flags {
    int64_t keyCode;
    uint64_t flags;
};

// Record a Key over events; each key-down lands just before the second event.
std::vector<std::string> recording(bool ready, const std::vector<Flags>& events, const std::vector<int64_t>& keysDown = {})
{
    // One Capture lives through the whole sequence, because a candidate or chord noted at one
    // event decides the answer at a later one.
    HotkeyMonitor::Capture capture;
    capture.ready = ready;
    std::vector<std::string> results;
    for (size_t i = 0; i < events.size(); ++i) {
        // By the second event the first has had its chance to set a candidate, and without a
        // candidate a key-down changes nothing. The candidate's own code and the codes 63 and 179
        // are passed over, so Fn's own key-down does not spoil it, while 13 during a held Command
        // does. With fewer than two events, keysDown has no effect.
        if (i == 1) {
            for (int64_t code : keysDown)
                if (capture.candidate && code != capture.candidate->keyCode && code != 63 && code != 179)
                    capture.chord = true;
        }
        // One result is added per event, so a row's expected list has to be as long as its event
        // list. The last argument is Sticky Keys, off here; stickyKeysRead covers it on.
        results.push_back(written(HotkeyMonitor::capture(capture, events[i].keyCode, events[i].flags, false)));
    }
    return results;
}

} // namespace

// The full sentence is compared, which pins the order of its parts (notice, step, total, title)
// and the punctuation between them.
void onboardingArrival(Checks& checks)
{
    checks.heading("OnboardingView.arrival");
    checks.expect(ui::OnboardingView::arrival("Accessibility is on.", 4, 7, "Let Velmot notice Fn"),
        std::string("Accessibility is on. Step 4 of 7: Let Velmot notice Fn"),
        "a permission granted elsewhere moves the welcome window on, out loud");
}

// Runs the table through recording, then calls capture directly for Caps Lock, where the captured
// value itself is needed to ask for its refusal, and last checks the refusal texts.
void keyRecording(Checks& checks)
{
    using Results = std::vector<std::string>;
    checks.heading("HotkeyMonitor.capture");
    // Only the number of held modifiers is compared, so the order in which held lists them is free
    // to change.
    checks.expect(static_cast<int64_t>(HotkeyMonitor::held(kControl | kOption).size()), int64_t { 2 },
        "Control-Option held as recording begins: not ready");

    // ready is the state recording starts in: false stands for modifiers already down at that
    // moment, which have to come up before a key can be taken.
    struct Row {
        std::string_view label;
        bool ready;
        std::vector<Flags> events;
        std::vector<int64_t> keysDown;
        Results expected;
    };
    // In the first row 58 comes up while Control is still down, then 59 brings the flags to 0;
    // both answer none, and only then does 54, pressed and let go, give right-command on the
    // fourth event. In the row with both Options, codes 58 and 61 share one flag, so the flags
    // read kOption three times running and only the key codes reveal the second key. A chord is
    // answered once the flags are back to 0, not when the second key goes down.
    const Row rows[] = {
        { "Option let go before Control records nothing (it was “key 58”); the next key alone is taken", false,
            { { 58, kControl }, { 59, 0 }, { 54, kCommand }, { 54, 0 } }, {},
            { "none", "none", "none", "key(right-command)" } },
        { "Control let go first, then Option: still nothing", false, { { 59, kOption }, { 58, 0 } }, {},
            { "none", "none" } },
        { "a release is never a key, even when recording thinks all was up", true, { { 58, kControl } }, {}, { "none" } },
        { "Right Option pressed and let go alone is recorded", true, { { 61, kOption }, { 61, 0 } }, {},
            { "none", "key(right-option)" } },
        { "and nothing is taken while it is still down", true, { { 54, kCommand } }, {}, { "none" } },
        { "Control then Option, let go in press order: a chord, refused", true,
            { { 59, kControl }, { 58, kControl | kOption }, { 58, kControl }, { 59, 0 } }, {},
            { "none", "none", "none", "chord" } },
        { "let go in the other order: a chord too", true,
            { { 59, kControl }, { 58, kControl | kOption }, { 59, kOption }, { 58, 0 } }, {},
            { "none", "none", "none", "chord" } },
        { "both Options at once is a chord, though the flags never change", true,
            { { 58, kOption }, { 61, kOption }, { 58, kOption }, { 61, 0 } }, {}, { "none", "none", "none", "chord" } },
        { "a key pressed while one is held (⌘W, Control-Option-→) makes it a chord", true,
            { { 55, kCommand }, { 55, 0 } }, { 13 }, { "none", "chord" } },
        { "🌐's own keyDown while Fn is held is no chord", true, { { 63, kFnFlag }, { 63, 0 } }, { 179 },
            { "none", "key(fn)" } },
    };
    for (const auto& row : rows)
        checks.expect(recording(row.ready, row.events, row.keysDown), row.expected, row.label);

    HotkeyMonitor::Capture caps;
    caps.ready = true;
    // A single event has to be enough here, unlike the other keys, which answer on release.
    auto capsResult = HotkeyMonitor::capture(caps, 57, kCapsLock, false);
    auto capsRefusal = capsResult ? refusal(*capsResult) : std::nullopt;
    // The tests run left to right, so neither optional is read while empty. Only the start of the
    // refusal is compared, which leaves the rest of its wording free.
    checks.expect(capsResult && std::holds_alternative<Hotkey>(*capsResult) && capsRefusal
            && capsRefusal->starts_with("Caps Lock"),
        true, "Caps Lock is answered at once, and refused");
    // Code 57 with the flag clear has to leave neither a candidate nor a chord mark behind, or the
    // press and release of 54 that follow would not come out as a plain key.
    checks.expect(recording(true, { { 57, 0 }, { 54, kCommand }, { 54, 0 } }),
        Results { "none", "none", "key(right-command)" },
        "Caps Lock let go (VoiceOver's key after VO-Space) answers nothing; the next key is taken");
    // The Caps Lock flag stays set for as long as the lock is on, with no finger on the key.
    // Counted as held, it would make recording wait for a release that isn't coming.
    checks.expect(HotkeyMonitor::held(kCapsLock | kCommand), std::vector<uint64_t> { kCommand },
        "Caps Lock on is not a key held");
    // An empty chord is enough, since refusal only asks whether the result is a key. The expected
    // text is the announcement without its "Not recorded. " lead.
    checks.expect(refusal(HotkeyChord {}),
        std::optional<std::string>("That was a key combination. Press one key on its own, then let go."),
        "a chord says why it was not taken");
    checks.expect(refusal(named("right-command")), std::optional<std::string>(), "a key that can work is taken");
}

// Checks the warning at its source, in fit, and then in the line announced for a newly recorded
// key, where it follows the key's name.
void voiceOverKeys(Checks& checks)
{
    checks.heading("Hotkey.fit(voiceOver:)");
    // Needs both the warning kind and the exact text, so a key warned about for some other reason
    // counts as false.
    const auto warnsForVoiceOver = [](std::string_view name, bool voiceOver) {
        auto fit = named(name).fit(voiceOver);
        return fit.kind == Hotkey::Fit::Kind::warning && fit.text == kVoiceOverWarning;
    };
    // Answers are gathered in the order of the names, so the position of a wrong value in a failed
    // row tells which key it was.
    std::vector<bool> controlAndOption;
    for (auto name : { "right-control", "left-control", "right-option", "left-option" })
        controlAndOption.push_back(warnsForVoiceOver(name, true));
    checks.expect(controlAndOption, std::vector<bool> { true, true, true, true },
        "with VoiceOver on, every Control and Option key is warned about");
    checks.expect(warnsForVoiceOver("right-control", false), false, "with it off, Right Control is fine as ever");
    std::vector<bool> others;
    for (auto name : { "fn", "right-command", "right-shift" })
        others.push_back(warnsForVoiceOver(name, true));
    checks.expect(others, std::vector<bool> { false, false, false }, "Fn, Right ⌘ and Right Shift are not VoiceOver's");
    checks.expect(kVoiceOverWarning.find("VoiceOver uses Control and Option") != std::string_view::npos, true,
        "and it says so");
    // The second argument says VoiceOver is on. The warning is added as a further sentence after
    // the key's name; for Fn, in the next row, the line ends at the name.
    checks.expect(Hotkey::recordedLine(named("right-control"), true),
        std::string("Push-to-talk key: Right Control. VoiceOver uses Control and Option — every VoiceOver command "
                    "would open the mic."),
        "the new key is announced with its warning");
    checks.expect(Hotkey::recordedLine(named("fn"), true), std::string("Push-to-talk key: Fn."), "and without one");
    // The same text that refusal shortens, here with its lead kept.
    checks.expect(Hotkey::recordedLine(HotkeyChord {}, true),
        std::string("Not recorded. That was a key combination. Press one key on its own, then let go."),
        "a chord is announced as not recorded");
}

void spokenWords(Checks& checks)
{
    checks.heading("HeaderLine.spoken, menu glyph description");
    // The space before the dot goes along with it: " · " becomes ", " and not " , ".
    checks.expect(HeaderLine::spoken("Ready · hold Fn to dictate"), std::string("Ready, hold Fn to dictate"),
        "the state line's · is a pause, not “middle dot”");
    checks.expect(HeaderLine::spoken("Not ready · Input Monitoring is off"),
        std::string("Not ready, Input Monitoring is off"), "a problem too");
    // A problem is passed in on purpose: the listening state has to win over it.
    checks.expect(MenuBarController::glyphDescription(GlyphState::listening, { "Input Monitoring is off" }),
        std::string("Velmot, listening"), "during a take the icon says the take, not the problem");
    // The first problem is named and the rest are only counted: two given, so one named and "+1
    // more".
    checks.expect(MenuBarController::glyphDescription(GlyphState::attention, { "Input Monitoring is off", "Mic" }),
        std::string("Velmot, needs attention: Input Monitoring is off (+1 more)"),
        "and the problem when it shows one");
    checks.expect(MenuBarController::glyphDescription(GlyphState::idle, {}), std::string("Velmot"), "idle is just Velmot");
}

// One TapLife is carried through all the rows, so each check starts from the tap and the deafness
// the one before left. The counters run on as well: 1 made and 0 taken down after the first check,
// 2 and 1 after the first remake.
void tapRemake(Checks& checks)
{
    checks.heading("TapLife.checked(idle:)");
    TapLife life;
    int64_t makes = 0;
    int64_t takeDowns = 0;
    // Making a tap always succeeds here, so what varies between rows comes from the idle and
    // missing arguments and from what life remembers.
    const auto arm = [&] {
        return life.arm(true, true, [&] { ++takeDowns; }, [&] {
            ++makes;
            return true;
        });
    };
    // One health check: idle or not, a permission missing or not; what it made and took down.
    const auto check = [&](bool idle, bool missing) {
        // The totals are noted first so that the answer covers this check alone and not the ones
        // before it.
        auto before = std::pair { makes, takeDowns };
        life.checked(idle, missing, arm);
        auto made = makes - before.first;
        auto downed = takeDowns - before.second;
        // Asked before the single cases, since "made" alone would hide that an old tap was taken
        // down first.
        if (made && downed)
            return std::string("taken down and made again");
        if (made)
            return std::string("made");
        return std::string(downed ? "taken down" : "nothing made or taken down");
    };
    using Counts = std::vector<int64_t>;

    checks.expect(check(true, false), std::string("made"), "never made, permitted and idle: made at the check");
    checks.expect(check(false, false), std::string("nothing made or taken down"), "a take in flight: left alone");
    checks.expect(Counts { makes, takeDowns }, Counts { 1, 0 }, "so the take keeps its key");
    // An idle check remakes a tap even though nothing looks wrong with it, as a permission
    // switched off and on again between two checks can't be seen afterwards.
    checks.expect(check(true, false), std::string("taken down and made again"),
        "idle, all permitted: made again, as a toggle between checks leaves no trace");
    checks.expect(std::string(life.live && !life.deaf ? "listening" : "deaf"), std::string("listening"), "and it listens");
    checks.expect(Counts { makes, takeDowns }, Counts { 2, 1 }, "taken down and made once");
    // With a permission missing the old tap is not taken down either: the counts stay at 2 and 1
    // and only the deaf mark changes. That is why the later remake, once the permission is back,
    // reports a take-down too.
    checks.expect(check(true, true), std::string("nothing made or taken down"), "a permission gone: nothing to make");
    checks.expect(std::string(life.deaf ? "deaf" : "listening"), std::string("deaf"), "deaf");
    checks.expect(check(false, false), std::string("nothing made or taken down"),
        "back mid-take: still waits for the take");
    checks.expect(check(true, false), std::string("taken down and made again"), "back and idle: made again");

    // The old check knew only the permission, never whether a take was in flight.
    check(true, true);
    bool asked = false;
    // The check just before left the permission missing, so this one sees it come back, the very
    // case that calls for a remake. Only idle being false holds it off, and the callback merely
    // notes whether it was asked.
    life.checked(false, false, [&] {
        asked = true;
        return true;
    });
    checks.expect(std::string(asked ? "remake asked for" : "no remake asked for"), std::string("no remake asked for"),
        "the old one-argument check never remakes");
}

// Counts are compared with the number registered before the first tap, so taps the simulated
// machine may already hold do not upset the result.
void tapTeardown(Checks& checks)
{
    checks.heading("EventTap.remove");
    auto env = machine();
    auto& platform = env.platform();
    auto count = [&] { return static_cast<int64_t>(HotkeyMonitor::registeredTaps(platform.eventTaps, platform.process)); };
    constexpr uint64_t kMouseMoved = 32;

    const int64_t before = count();
    std::vector<int64_t> whileUp;
    for (int i = 0; i < 5; ++i) {
        auto tap = platform.eventTaps.createListenOnly(kMouseMoved, [](const platform::KeyEvent&) {});
        // Leaving the loop early makes whileUp shorter than five entries, so a tap that can't be
        // created fails the row below instead of being dereferenced.
        if (!tap)
            break;
        tap->attach(platform.runLoop);
        tap->setEnabled(true);
        // Counted while the tap is up, which catches leftovers from the round before: if one
        // stayed behind, the second round would read before + 2 instead of before + 1.
        whileUp.push_back(count());
        // Undone in the reverse of the order it was set up: disabled, taken off the run loop,
        // invalidated, and only then released.
        tap->setEnabled(false);
        tap->detach();
        tap->invalidate();
        tap.reset();
        env.advance(platform::Seconds(0.05));
    }
    checks.expect(whileUp, std::vector<int64_t>(5, before + 1),
        "five taps made and taken down in turn: each one counted while up, none left from the last");
    checks.expect(count(), before, "and none behind once the last is down");
}

// --- Sticky Keys, Start Dictation, the banner hold ----------------------------------------------

namespace {

std::string modeName(Mode mode) { return std::string(PrintedType<Mode>::name(mode)); }

// Written as event/mode, with "-" when the step gave no event: "pressed/locked", or "-/idle" when
// nothing happened.
std::string stepString(const std::optional<HotkeyMonitor::Event>& event, Mode mode)
{
    std::string name = event ? std::string(PrintedType<HotkeyMonitor::Event>::name(*event)) : "-";
    return name + "/" + modeName(mode);
}

// Every event carries the key's own code, so the rows differ only in the flags after each event
// and in whether Sticky Keys is on.
std::vector<std::string> steps(const Hotkey& key, const std::vector<uint64_t>& flags, bool sticky, Mode from = Mode::idle)
{
    HotkeyMonitor::State state;
    state.mode = from;
    std::vector<std::string> out;
    for (uint64_t flag : flags) {
        // step changes state, so the mode has to be read after it: each entry shows the event
        // together with the mode it led to.
        auto event = HotkeyMonitor::step(state, key, std::nullopt, key.keyCode, flag, sticky, Clock::now());
        out.push_back(stepString(event, state.mode));
    }
    return out;
}

// Covers the two ways a locking second tap can look: as an event with the flag still set, or as no
// event at all. The same flags therefore have to be read by whether a take is open.
void stickyKeySequences(Checks& checks, const Hotkey& key, const Rules& rules)
{
    using Steps = std::vector<std::string>;
    checks.heading("Sticky Keys, either way it takes a second tap");
    // The first tap locks a take open, the second finds the flag still set and ends it, and the
    // third clears the flag while idle and does nothing. The sequence is run twice to show that
    // nothing is left over after the third tap.
    checks.expect(steps(key, { kOption, kOption, 0, kOption, kOption, 0 }, true),
        Steps { "pressed/locked", "released/idle", "-/idle", "pressed/locked", "released/idle", "-/idle" },
        "locked on the second tap: that tap ends the take, and the third, unlocking, starts none");
    // Here a cleared flag ends the take because one is open, while in the rows around it the same
    // clearing, met while idle, starts nothing.
    checks.expect(steps(key, { kOption, 0, kOption, 0 }, true),
        Steps { "pressed/locked", "released/idle", "pressed/locked", "released/idle" },
        "no event for the second tap: the third, clearing the flag, ends the take, and the next tap starts one");
    checks.expect(steps(key, { 0 }, true), Steps { "-/idle" },
        "a take ended by the stop phrase or Stop Dictation, the key still locked: unlocking it starts nothing");
    checks.expect(steps(key, { kOption }, true), Steps { "pressed/locked" }, "and the key latched again starts the next");

    // A landed take waits for the key's modifiers to come up before it types, unless Sticky Keys
    // keeps the key latched.
    const auto waits = [&](bool sticky, bool recording) {
        // A new wait is made for each call, with the same times and the key's flag still set, so
        // the three rows differ only in sticky and recording.
        TakeSession::KeyWait wait(100);
        return rules.keyWait(wait, { key.flag, key.flag, sticky, recording, 100.05 });
    };
    checks.expect(waits(true, false), false,
        "the key latched or locked by Sticky Keys holds no take back: its typing carries no modifier");
    checks.expect(waits(true, true), false, "nor while the next take listens");
    checks.expect(waits(false, false), true, "with Sticky Keys off, a key held still does");
}

// The setting is read through a callback that counts its calls, so the rows can tell a fresh
// reading from a remembered one. They share one monitor and have to run in this order.
void stickyKeysRead(Checks& checks, const Hotkey& key)
{
    checks.heading("HotkeyMonitor.readSticky");
    auto env = machine();
    int64_t reads = 0;
    bool answer = true;
    HotkeyMonitor::Callbacks callbacks;
    // The callback refers to reads and answer, which are declared ahead of the monitor and so
    // outlive it.
    callbacks.stickyKeysOn = [&] {
        ++reads;
        return answer;
    };
    HotkeyMonitor monitor(env.platform(), key, std::nullopt, std::move(callbacks));
    // The times given to readSticky count from the simulated clock's uptime, which nothing here
    // moves on, so the reading made by the key press below is taken at t0.
    const double t0 = env.clock().uptime().count();
    const auto event = [&](uint16_t code, uint64_t flags) {
        monitor.handle(platform::EventType::flagsChanged, { platform::EventType::flagsChanged, code, flags });
    };
    // Gives 1 or 0 so that the answer and the read count fit in one vector. Items in braces are
    // evaluated left to right, so reads, written second, already includes a reading made by this
    // call.
    const auto at = [&](double seconds) { return monitor.readSticky(platform::Seconds(seconds)) ? int64_t { 1 } : 0; };
    using Counts = std::vector<int64_t>;

    event(60, kShift);
    checks.expect(reads, int64_t { 0 }, "another key's event reads nothing");
    event(61, kOption);
    checks.expect(std::vector<bool> { reads == 1, monitor.sticky(), monitor.mode() == Mode::locked },
        std::vector<bool> { true, true, true },
        "the key's own press, no take open, reads it: on since the last check, and the tap opens a take, locked");
    // The same event as before, flag still set: with Sticky Keys on it is the second tap and
    // closes the take.
    event(61, kOption);
    checks.expect(Counts { reads, monitor.mode() == Mode::locked ? 1 : 0 }, Counts { 1, 0 },
        "the next tap ends it, and nothing is read with the take open");
    // The setting is now off, but the reading from t0 still answers 1 at t0 + 1. At t0 + 3 it is
    // older than 2 s, so it is read a second time and gives 0.
    answer = false;
    checks.expect(Counts { at(t0 + 1), reads }, Counts { 1, 1 }, "a reading stands for 2 s");
    checks.expect(Counts { at(t0 + 3), reads }, Counts { 0, 2 }, "and is read again after");
    // Locks a take open before the setting turns back on. At t0 + 10 the last reading is 7 s old,
    // yet it stands: still 0, still two reads.
    monitor.lockFromMenu();
    answer = true;
    checks.expect(Counts { at(t0 + 10), reads }, Counts { 0, 2 },
        "never with a take open, whose end depends on what the key meant as it began");

    checks.heading("HotkeyMonitor.capture(sticky:)");
    // Kept as a starting point and copied for each case, since capture changes the state it is
    // given.
    HotkeyMonitor::Capture ready;
    ready.ready = true;
    auto first = ready;
    checks.expect(written(HotkeyMonitor::capture(first, 61, kOption, true)), std::string("key(right-option)"),
        "Record a Key with Sticky Keys on: the key is taken as it goes down, as no release is coming");
    // Control is set beside the pressed key's own Option flag, which makes it a chord at the
    // press, with no release needed.
    auto second = ready;
    checks.expect(written(HotkeyMonitor::capture(second, 58, kControl | kOption, true)), std::string("chord"),
        "with another key latched alongside it, a chord");
    // Not marked ready, so the first event only shows Control still latched and the second clears
    // it. The third, a press alone, is then taken at once.
    HotkeyMonitor::Capture waiting;
    std::vector<std::string> waited;
    waited.push_back(written(HotkeyMonitor::capture(waiting, 59, kControl, true)));
    waited.push_back(written(HotkeyMonitor::capture(waiting, 59, 0, true)));
    waited.push_back(written(HotkeyMonitor::capture(waiting, 61, kOption, true)));
    checks.expect(waited, std::vector<std::string> { "none", "none", "key(right-option)" },
        "a key still latched as recording began is waited out first");
}

void stickyKeysWords(Checks& checks)
{
    checks.heading("HeaderLine, TryItStage with Sticky Keys");
    auto env = machine();
    auto fn = named("fn");
    // Declared before the menu because the callback refers to it. Changing it between calls is how
    // one menu gives both wordings.
    bool stickyKeysOn = false;
    MenuBarController::Actions actions;
    actions.stickyKeys = [&stickyKeysOn] { return stickyKeysOn; };
    ScratchMenu menu(env, fn, std::nullopt, std::move(actions));
    using Phase = HeaderLine::Model::Phase;
    // Sets each of these model fields on every call, so nothing from an earlier phase lingers. A
    // model is active only when ready; loading and downloading both name one as loading, and the
    // downloading mark tells those two apart.
    const auto ready = [&](Phase phase, bool sticky) {
        stickyKeysOn = sticky;
        auto& model = menu->model();
        model.setActive(phase == Phase::ready ? std::optional<std::string>("parakeet-tdt-0.6b") : std::nullopt);
        model.setLoading(phase == Phase::ready ? std::nullopt : std::optional<std::string>("parakeet-tdt-0.6b"));
        model.setDownloading(phase == Phase::downloading);
        model.setDownloadFraction(std::nullopt);
        return menu->stateLine().first;
    };
    checks.expect(
        std::vector<std::string> { ready(Phase::ready, true), ready(Phase::loading, true), ready(Phase::downloading, true) },
        std::vector<std::string> {
            "Ready · tap Fn to dictate", "Getting ready · tap Fn to dictate", "Downloading the speech model · tap Fn to dictate" },
        "the menu says tap with Sticky Keys on");
    checks.expect(ready(Phase::ready, false), std::string("Ready · hold Fn to dictate"), "and hold with it off");
    checks.expect(ui::OnboardingView::stageLine(TakeStage::listening, fn, true, std::nullopt).text,
        std::string("Listening · tap Fn again when you are done"), "Try It says to tap again, not to let go");
}

} // namespace

// Starts with single sequences through step, then goes on to the longer ones, the reading of the
// setting and the wording, all with Right Option except the wording, which uses Fn.
void stickyKeys(Checks& checks, const Rules& rules)
{
    auto key = Hotkey::named("right-option");
    if (!key) {
        // The key is dereferenced from here on, so a missing one is reported as a failed row and
        // the rest of the group is skipped.
        checks.expect(false, true, "the key table has Right Option");
        return;
    }
    checks.heading("HotkeyMonitor.step(sticky:)");
    using Steps = std::vector<std::string>;
    checks.expect(steps(*key, { kOption }, true), Steps { "pressed/locked" },
        "a tap starts a take, locked, since no release is coming");
    checks.expect(steps(*key, { kOption, kOption }, true), Steps { "pressed/locked", "released/idle" },
        "the next tap ends it, though the latched flag never cleared");
    checks.expect(steps(*key, { kOption, 0, kOption }, true), Steps { "pressed/locked", "released/idle", "pressed/locked" },
        "a latch let go ends it too, and the next tap starts one");
    checks.expect(steps(*key, { kOption, kOption, 0 }, true), Steps { "pressed/locked", "released/idle", "-/idle" },
        "the flag clearing after a take ended starts nothing");
    // The same flags as the first two steps of the row with the latch let go, and the same events.
    // Only the mode between them differs: holding instead of locked.
    checks.expect(steps(*key, { kOption, 0 }, false), Steps { "pressed/holding", "released/idle" },
        "Sticky Keys off: held, as ever");
    HotkeyMonitor::State fresh;
    // Both Option keys set the same flag, so the key code 58 is all that tells this event from one
    // of Right Option's own.
    auto other = HotkeyMonitor::step(fresh, *key, std::nullopt, 58, kOption, true, Clock::now());
    checks.expect(other, std::optional<HotkeyMonitor::Event>(), "the other Option, latched, is not this key");
    auto note = StickyKeys::note(named("fn"));
    // Only the beginning and the end of the note are compared; what stands between them can change
    // freely.
    checks.expect(note.starts_with("Sticky Keys is on, so Velmot listens from one tap of Fn to the next"), true,
        "Settings › Dictation says what Velmot does");
    checks.expect(note.ends_with("Start Dictation in the Velmot menu needs no key at all, and is the dependable way."), true,
        "and names the way that needs no key");

    stickyKeySequences(checks, *key, rules);
    stickyKeysRead(checks, *key);
    stickyKeysWords(checks);
}

// Follows a take started without the key: first how the monitor locks, ends and forgets it, then
// what the menu item says, when it is enabled and what a click asks for.
void menuDictation(Checks& checks)
{
    checks.heading("Start Dictation, HotkeyMonitor.lockFromMenu");
    auto env = machine();
    auto fn = named("fn");
    HotkeyMonitor monitor(env.platform(), fn, std::nullopt);

    monitor.lockFromMenu();
    checks.expect(monitor.mode(), Mode::locked, "a menu-started take is locked open, like a hands-free one");

    // Copied into state before each press, so both presses meet an open take. The release between
    // them runs on the state the first press left, as it would at the keyboard.
    HotkeyMonitor::State locked { false, Mode::locked, std::nullopt };
    auto state = locked;
    checks.expect(HotkeyMonitor::step(state, fn, std::nullopt, fn.keyCode, fn.flag, false, Clock::now()),
        std::optional(HotkeyMonitor::Event::released), "a tap of the key ends it");
    checks.expect(HotkeyMonitor::step(state, fn, std::nullopt, fn.keyCode, 0, false, Clock::now()),
        std::optional<HotkeyMonitor::Event>(), "and its release starts nothing");
    state = locked;
    checks.expect(HotkeyMonitor::step(state, fn, std::nullopt, fn.keyCode, fn.flag, true, Clock::now()),
        std::optional(HotkeyMonitor::Event::released), "with Sticky Keys on as well");

    // Stop Dictation: a take locked from the menu goes back to idle.
    if (monitor.mode() == Mode::locked)
        monitor.reset();
    checks.expect(monitor.mode() == Mode::locked, false, "Stop Dictation unlocks it");
    // Locked again first, as the step above already went back to idle and a reset would have
    // nothing to forget. The whole state is compared with a new one, not just its mode.
    monitor.lockFromMenu();
    monitor.reset();
    checks.expect(monitor.state() == HotkeyMonitor::State {}, true,
        "and an update's relaunch cutting the take short forgets the lock (`reset`)");

    std::vector<bool> clicks;
    MenuBarController::Actions dictation;
    // Records what each click asks for: true to start, false to stop.
    dictation.onDictation = [&](bool start) { clicks.push_back(start); };
    ScratchMenu menu(env, fn, std::nullopt, std::move(dictation));
    const auto problem = [](Blocked blocked) {
        Health::Problem made;
        made.id = "doctor." + std::string(label(blocked));
        made.text = blockedLabel(blocked);
        return made;
    };
    // Sets both the take state and the problems afresh, so no case inherits them from the last.
    // What comes back points at the menu's own item, so its title and state should be read before
    // the next call changes them.
    const auto item = [&](bool recording, bool transcribing, std::vector<Health::Problem> shown) {
        menu->setTakeState({ recording, transcribing, false });
        menu->setHealthProblems(std::move(shown));
        return &menu->dictationItem();
    };
    const auto enabled = [](const platform::MenuItem* item) { return std::string(item->enabled() ? "enabled" : "disabled"); };
    using Words = std::vector<std::string>;

    checks.expect(item(false, false, {})->title(), std::string("Start Dictation"), "the item starts");
    // Each title is copied into the list before the next call changes the item, as the braces are
    // evaluated left to right.
    Words stops { item(true, false, {})->title(), item(true, false, { problem(Blocked::microphone) })->title() };
    checks.expect(stops, Words { "Stop Dictation", "Stop Dictation" }, "and stops, blocked or not");
    auto* blockedItem = item(false, false, { problem(Blocked::microphone) });
    checks.expect(Words { enabled(blockedItem), blockedItem->subtitle().value_or("") },
        Words { "disabled", "Microphone access is off" }, "blocked, it cannot start, and says why");
    // Recording and transcribing are both set, and transcribing wins: the item offers a start, not
    // a stop. The click below relies on this state still being in place.
    auto* past = item(true, true, {});
    checks.expect(Words { past->title(), enabled(past) }, Words { "Start Dictation", "enabled" },
        "a take transcribing, or waiting for the model, is past stopping: the next can start, as with the key");
    clicks.clear();
    menu->dictationClicked();
    checks.expect(clicks, std::vector<bool> { true }, "so a click starts one rather than doing nothing");
    // Called only for its effect: it puts the menu into a listening take, so the next click asks
    // for a stop.
    item(true, false, {});
    clicks.clear();
    menu->dictationClicked();
    checks.expect(clicks, std::vector<bool> { false }, "a take listening is stopped");

    std::vector<bool> disables;
    // Each problem is tried alone, and the results keep this order. True means the item was
    // disabled by it.
    for (auto blocked : { Blocked::inputMonitoring, Blocked::microphone, Blocked::accessibility })
        disables.push_back(!item(false, false, { problem(blocked) })->enabled());
    checks.expect(disables, std::vector<bool> { false, true, true },
        "Input Monitoring off leaves Start Dictation working; Microphone or Accessibility off does not");
    // The same Input Monitoring problem that leaves the menu item enabled must still be marked as
    // blocking when turned into a menu problem.
    auto input = MenuProblem::fromHealth(problem(Blocked::inputMonitoring));
    checks.expect(input.action.blocked().has_value() || input.action.isSecureInput(), true,
        "while the key itself still cannot work");
    // Built by hand because the helper above only makes problems out of Blocked values.
    Health::Problem secure;
    secure.id = "doctor.secure input";
    secure.text = "Safari is blocking typing";
    checks.expect(!item(false, false, { secure })->enabled(), true, "and secure input stops it too");
}

// Time is passed in as plain numbers counted from t, so the five-minute limit is checked without
// waiting. After the hold itself come the marks Health puts on its alerts and the way waiting
// announcements are joined.
void bannerHold(Checks& checks, const Rules& rules)
{
    using Banner = BannerHold::Banner;
    using Banners = std::vector<Banner>;
    checks.heading("BannerHold, Health.saysDuringTake");
    const Banner u { "Velmot 1.3 is available", "Choose Update", std::nullopt, std::nullopt };
    const Banner a { "Accessibility is off", "Turn it on", std::nullopt, std::nullopt };
    const double t = 1000;
    const auto release = [](BannerHold& held, bool micOpen, double now) { return held.release(micOpen, now); };

    BannerHold held;
    // hold answers whether it kept the banner; false means nothing was stored.
    checks.expect(rules.hold(held, u, false, t), false, "no take listening: a banner goes at once");
    checks.expect(rules.hold(held, u, true, t), true, "a take listening: it waits");
    checks.expect(release(held, true, t + 0.5), Banners {}, "while the take goes on");
    // The microphone is already closed, but the first banner is still waiting. Sent at once, this
    // one would overtake it, so it joins the queue behind.
    checks.expect(rules.hold(held, a, false, t + 1), true, "one arriving as the take ends goes after it, in order");
    checks.expect(release(held, false, t + 1.5), Banners { u, a }, "the microphone closed: both go, oldest first");
    checks.expect(release(held, false, t + 2), Banners {}, "and none is left");
    // A hold of its own, so the age of this one banner is all that decides.
    BannerHold longTake;
    rules.hold(longTake, u, true, t);
    checks.expect(release(longTake, true, t + 299.5), Banners {}, "a take of almost five minutes holds it");
    // The limit counts from when the banner was held and includes its last moment: kept at 299.5
    // s, let go at exactly 300 s even though the microphone is still open.
    checks.expect(release(longTake, true, t + 300), Banners { u }, "but nothing is held for good");

    // The simulated monitor logs the problems it is told of: kept unless the row fails.
    SelfTest::keepingLog(checks, [&] {
        auto env = machine();
        AlertLedger ledger(std::nullopt);
        std::vector<Health::Alert> posted;
        {
            // The callback appends to posted, which is declared outside this block, so the alerts
            // can still be read once health is gone.
            Health health(
                ledger, [] { return Clock::now(); }, [&](const Health::Alert& alert) { posted.push_back(alert); },
                [](const std::string&) {}, env.clock().localZone());
            // The expected list has one entry per report in this order, so the row also depends on
            // each of the three being posted and none being swallowed.
            health.report("doctor.microphone", "Microphone access is off");
            health.report("doctor.accessibility", "Accessibility is off");
            health.report("take.failed", "Velmot heard nothing");
        }
        std::vector<bool> duringTake;
        for (const auto& alert : posted)
            duringTake.push_back(alert.duringTake);
        checks.expect(duringTake, std::vector<bool> { true, false, false },
            "microphone access gone is said during a take — the take hears nothing, banner included — the rest wait");
    });

    checks.heading("RecordingOverlay.joined");
    // With more than one part, each gets a full stop, the last included; a single part, as in the
    // next row, is left as it was given.
    checks.expect(ui::RecordingOverlay::joined({ "Typed", "Copied to the clipboard" }),
        std::string("Typed. Copied to the clipboard."),
        "“Typed” and the notice that waited for the pill are said as one, neither cutting the other off");
    checks.expect(ui::RecordingOverlay::joined({ "Typed" }), std::string("Typed"), "one alone as it was");
    checks.expect(ui::RecordingOverlay::joined({ "Earlier take: No text field · copied, ⌘V", "Tip?" }),
        std::string("Earlier take: No text field · copied, ⌘V. Tip?"), "a sentence that ends gets no second stop");
    // Announcements gather for 0.3 s; the pill fades out in 0.14 s.
    checks.expect(ui::RecordingOverlay::kAnnounceDelay == platform::Seconds(0.3)
            && ui::RecordingOverlay::kFadeOut == platform::Seconds(0.14),
        true,
        "gathered for longer than the pill takes to go");
}

// Runs the groups one after another under a common heading. The groups defined here each set up
// the state they need and share only checks and rules, so their order sets the order of the
// report.
void roundFour(Checks& checks, const Rules& rules)
{
    checks.heading("UX · shell, round 4");
    onboardingArrival(checks);
    keyRecording(checks);
    voiceOverKeys(checks);
    spokenWords(checks);
    glyphBadge(checks);
    tapRemake(checks);
    tapTeardown(checks);
    stickyKeys(checks, rules);
    menuDictation(checks);
    bannerHold(checks, rules);
}

} // namespace velmot::uxshell
