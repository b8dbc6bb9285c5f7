/*
 * Checks how the shell reacts to events around a take: the Mac going away and coming back, other
 * keys pressed with Fn, a lost permission, a download and a pending relaunch, along with the menu
 * text that reports such states. roundThree runs the groups in order, and they share only Checks
 * and Rules. Rules carries the decisions about absence, chords, tap upkeep, the Fn row and the
 * paste row, so those are reached through whatever the caller passes in. Time is always supplied,
 * either as plain numbers, as offsets from a fixed date or by advancing a simulated Mac, so
 * nothing waits. Many checks act on a state that the previous one changed, so their order inside a
 * function matters.
 */
#include "velmot/selftest/shell/UxShellRounds.hpp"

#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/TextInjector.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellKit.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <cmath>
#include <filesystem>
#include <ostream>
#include <sstream>

namespace velmot {

// Supplies the text form of an Absence: its type name and, through absenceName, the name of the
// value.
template <> struct PrintedType<Absence> {
    static constexpr std::string_view type = "Absence";
    static std::string_view name(Absence absence) { return absenceName(absence); }
};

// Also called directly in tapRebuild, where an upkeep result is compared as a word next to the
// state of the tap.
template <> struct PrintedType<TapLife::Upkeep> {
    static constexpr std::string_view type = "TapLife.Upkeep";
    static std::string_view name(TapLife::Upkeep upkeep)
    {
        switch (upkeep) {
        case TapLife::Upkeep::untouched:
            return "untouched";
        case TapLife::Upkeep::marked:
            return "marked";
        case TapLife::Upkeep::rebuilt:
            return "rebuilt";
        case TapLife::Upkeep::back:
            return "back";
        // Leaves the switch to reach the final return, so every path gives a name, even for a
        // value that matches no case.
        case TapLife::Upkeep::stillLost:
            break;
        }
        return "stillLost";
    }
};

} // namespace velmot

namespace velmot::uxshell {

namespace {

namespace fs = std::filesystem;
using Date = std::chrono::system_clock::time_point;
using Event = HotkeyMonitor::Event;
using Mode = HotkeyMonitor::Mode;
using MonitorState = HotkeyMonitor::State;

// An arbitrary fixed moment. Only the distance from it counts in the checks, so the real clock
// plays no part.
const Date kNow = Date(std::chrono::seconds(1'793'900'000));

// The cast is needed because a duration held as a double does not convert implicitly to the
// clock's own ticks. A negative count gives an earlier time, as in the hold that began 200 seconds
// before kNow.
Date afterSeconds(Date at, double seconds)
{
    return at + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

const Hotkey kFn { "fn", 63, ModifierFlag::fn };

// Feeds the state machine one modifier change with Fn's flag set, which reads as Fn going down.
// The state is changed in place, and the result is the event it causes, if there is one.
std::optional<Event> press(MonitorState& state, Date at = kNow)
{
    return HotkeyMonitor::step(state, kFn, std::nullopt, kFn.keyCode, kFn.flag, false, at);
}

std::optional<Event> letGo(MonitorState& state, Date at = kNow)
{
    // The same key code with no flags set reads as Fn coming up, since a modifier reports both
    // directions under one code.
    return HotkeyMonitor::step(state, kFn, std::nullopt, kFn.keyCode, 0, false, at);
}

// --- Going away ------------------------------------------------------------------------------------

// One absence as the run command meets it: the take's press time, the key's state (resynchronised
// with the key up on coming back) and whether a take is in flight; the key is reset when the take
// is interrupted.
struct Away {
    // A reference, so the Rules passed in must outlive this object.
    const Rules& rules;
    // Remembers when the Mac went away from one meet to the next. Reusing an Away therefore plays
    // a sequence, and a new one starts with no absence seen.
    AwayClock clock;

    // Runs one absence through the rule and returns the interruption, if any. The key is taken by
    // reference and may change in two ways: by the resync the rule asks for, and by the clearing
    // after a cut.
    std::optional<AwayClock::Interruption> meet(Absence absence, double now, double pressBegan, MonitorState& key, bool inFlight)
    {
        // The rule gets questions to ask and not finished answers. The first has a side effect: it
        // resyncs the key with no flags held and reports whether that released a hold. The others
        // say whether a take is in flight and whether the key is latched hands-free.
        AwayClock::Take take { pressBegan, [&] { return HotkeyMonitor::resync(key, kFn, 0).has_value(); },
            [inFlight] { return inFlight; }, [&] { return key.mode == Mode::locked; } };
        auto cut = rules.away(clock, absence, now, take);
        // Without this an interrupted hold would still count as pressed, and the next press would
        // be swallowed.
        if (cut)
            key = {};
        return cut;
    }
    // Narrows meet down to the times: the key is idle and a take is in flight, so the answer
    // depends on when the press began and on what the clock remembers.
    std::optional<double> cutOff(Absence absence, double now, double pressBegan)
    {
        MonitorState key;
        auto cut = meet(absence, now, pressBegan, key, true);
        return cut ? std::optional(cut->cutOff) : std::nullopt;
    }
};

// Deafness is tested first and wins over live, so a tap reads as listening only when it is live
// and not deaf.
std::string tapState(const TapLife& life)
{
    if (life.deaf)
        return "deaf";
    return life.live ? "listening" : "not listening";
}

// Keeps a missing row as nullopt, so that no row and a row with the wrong title fail differently.
std::optional<std::string> titleOf(const std::optional<MenuProblem>& row)
{
    return row ? std::optional(row->title) : std::nullopt;
}

// These words go only into the labels of the paste checks, to tell the loop's rounds apart. No
// verdict depends on them.
std::string behaviourName(platform::AccessBehavior behaviour)
{
    switch (behaviour) {
    case platform::AccessBehavior::defaultBehavior:
        return "never asked";
    case platform::AccessBehavior::ask:
        return "Ask";
    case platform::AccessBehavior::alwaysAllow:
        return "Allow";
    case platform::AccessBehavior::alwaysDeny:
        break;
    }
    return "Deny";
}

// Absent text contains nothing, so a missing detail or list of steps fails its check without being
// dereferenced.
bool contains(const std::optional<std::string>& text, std::string_view part)
{
    return text && text->find(part) != std::string::npos;
}

} // namespace

// Runs the groups one after another. Those that take Rules test a decision the caller can supply,
// and the others test the models directly.
void roundThree(Checks& checks, const Rules& rules)
{
    checks.heading("UX · shell, round 3");
    absence(checks, rules);
    chords(checks, rules);
    tapRebuild(checks, rules);
    fnUsageRow(checks, rules);
    multiWordVocabulary(checks);
    headerLine(checks);
    headerWrap(checks);
    pasteAccess(checks, rules);
    downloadProgress(checks);
    relaunchWait(checks);
}

void absence(Checks& checks, const Rules& rules)
{
    checks.heading("Absence, HotkeyMonitor.reset/resync");
    namespace names = platform::names;
    checks.expect(std::vector<std::optional<Absence>> { absenceFrom("NSWorkspaceWillSleepNotification"),
                      absenceFrom(names::screenIsLocked), absenceFrom(names::sessionDidResignActive) },
        std::vector<std::optional<Absence>> { Absence::sleep, Absence::lock, Absence::userSwitch },
        "sleep, a locked screen and a user switch are absences");
    checks.expect(std::vector<std::optional<Absence>> { absenceFrom("NSWorkspaceDidWakeNotification"),
                      absenceFrom(names::screenIsUnlocked), absenceFrom(names::sessionDidBecomeActive) },
        std::vector<std::optional<Absence>>(3, Absence::back), "waking, unlocking and this user's session again are coming back");
    // A notification outside the known set maps to nullopt, so a caller can pass on any name and
    // act only when a value comes back.
    checks.expect(absenceFrom("NSWorkspaceDidLaunchApplicationNotification"), std::optional<Absence>(), "nothing else is");

    // The key forgotten is the real monitor's reset.
    auto mac = simulatedMac();
    std::ostringstream err;
    HotkeyMonitor monitor(HotkeyMonitor::Facilities(mac->platform()), kFn, std::nullopt, {}, false, err);
    std::vector<bool> goingAway;
    // A new Away for each kind, so the time remembered from one absence cannot influence the next.
    for (Absence a : { Absence::sleep, Absence::lock, Absence::userSwitch }) {
        Away away { rules, {} };
        // Latches the monitor first. If it were idle already, comparing it with a default state
        // afterwards would prove nothing about reset.
        monitor.lockFromMenu();
        MonitorState key = monitor.state();
        // meet clears only the local copy of the key, so the monitor itself still has to be reset
        // below.
        bool interrupted = away.meet(a, 100, 50, key, false).has_value();
        if (interrupted)
            monitor.reset();
        goingAway.push_back(interrupted && monitor.state() == MonitorState {});
    }
    checks.expect(goingAway, std::vector<bool> { true, true, true }, "going away always interrupts and forgets the key");

    // The times stay fixed: pressed at 50, away at 100, back at 105. Only the key's state and the
    // in-flight flag differ between the three calls. The key is passed by value, so changes made
    // by meet are dropped.
    auto back = [&](MonitorState key, bool inFlight) {
        Away away { rules, { 100.0 } };
        return away.meet(Absence::back, 105, 50, key, inFlight).has_value();
    };
    checks.expect(back(MonitorState {}, false), false, "coming back to nothing in flight does nothing");
    checks.expect(back(MonitorState {}, true), true, "a take that ran through the absence is interrupted");
    // No take is in flight here. It is the resync that finds a hold with the key up, and that
    // alone is enough to interrupt.
    checks.expect(back(MonitorState { true, Mode::holding, afterSeconds(kNow, -200) }, false), true,
        "and so is a hold whose release went unseen, rather than being finished and typed");

    // One object serves the next five checks, because the later ones depend on the time stored by
    // the first.
    Away away { rules, {} };
    checks.expect(away.cutOff(Absence::sleep, 100, 90), std::optional<double>(100), "going to sleep ends every take begun so far");
    checks.expect(away.clock.awayAt, std::optional<double>(100), "and remembers when");
    // The press at 102 came after the Mac went away at 100, so the return at 105 leaves it alone.
    checks.expect(away.cutOff(Absence::back, 105, 102), std::optional<double>(),
        "a take begun after waking is not interrupted by the unlock that follows");
    // The press at 95 came before 100, and the cut-off is the moment of leaving, 100, not the
    // moment of return, 105.
    checks.expect(away.cutOff(Absence::back, 105, 95), std::optional<double>(100),
        "one begun before the Mac went away still is, and only those");
    checks.expect(away.clock.awayAt, std::optional<double>(100), "coming back leaves the time it went away");
    Away fresh { rules, {} };
    // The clock is empty, so there is no time of leaving to use and the cut-off falls back to the
    // moment of return, 105.
    checks.expect(fresh.cutOff(Absence::back, 105, 95), std::optional<double>(105), "with no going away seen, as before");

    // The state already says pressed, so another press looks like no change and produces no event.
    // This is why an absence has to reset the key.
    MonitorState missed { true, Mode::holding, kNow };
    checks.expect(press(missed), std::optional<Event>(), "without a reset, the next press after a missed release is swallowed");
    // Latched and then reset, so the press that follows is known to start from a cleared state and
    // not from one that was never used.
    monitor.lockFromMenu();
    monitor.reset();
    MonitorState reset = monitor.state();
    checks.expect(press(reset), std::optional<Event>(Event::pressed), "after the reset an absence makes, the next press starts a take");

    // The same state runs through the next four checks: untouched while the flag is set, released
    // once it is gone, then idle, then pressed anew.
    MonitorState held { true, Mode::holding, kNow };
    checks.expect(HotkeyMonitor::resync(held, kFn, kFn.flag), std::optional<Event>(), "the key still down: nothing to resync");
    checks.expect(HotkeyMonitor::resync(held, kFn, 0), std::optional<Event>(Event::released),
        "the keyboard says it is up: the held take is released");
    checks.expect(std::vector<bool> { held.isPressed, held.mode == Mode::idle }, std::vector<bool> { false, true },
        "and the key is idle again");
    checks.expect(press(held), std::optional<Event>(Event::pressed), "so the next press is a take");
    // isPressed is true but the mode is locked, and it is the mode that decides: a latched take
    // does not depend on the key being down.
    MonitorState handsFree { true, Mode::locked, kNow };
    checks.expect(HotkeyMonitor::resync(handsFree, kFn, 0), std::optional<Event>(), "a hands-free take is not ended by letting go");
    checks.expect(handsFree.mode, Mode::locked, "and stays latched");
}

void chords(Checks& checks, const Rules& rules)
{
    checks.heading("HotkeyMonitor.chord");
    // Pressed, holding, and begun at kNow. The third value is the press time against which the
    // chord window is measured.
    MonitorState state { true, Mode::holding, kNow };
    checks.expect(rules.chord(state, kNow), true, "a key pressed while Fn is held makes it a chord: abandoned");
    // The chord has already dropped the hold, so the release finds no take to finish and gives no
    // event.
    checks.expect(letGo(state), std::optional<Event>(), "and letting go of Fn then ends nothing");
    checks.expect(press(state), std::optional<Event>(Event::pressed), "the next press is a take of its own");
    checks.expect(rules.chord(state, kNow), true, "a second key while held is a chord too");
    // The first call on this hold changed the state, so repeating it at the same moment reports
    // nothing and the take is not abandoned twice.
    checks.expect(rules.chord(state, kNow), false, "once: the take is already dropped");
    // Two seconds is past the window, so the call must refuse and also leave the state as it was.
    // The 0.2 second check further down relies on that by using the same hold again.
    MonitorState talking { true, Mode::holding, kNow };
    checks.expect(rules.chord(talking, afterSeconds(kNow, 2)), false,
        "a key pressed seconds into a held take (Return, ⌘Tab) is no chord: what was said is kept");
    checks.expect(talking.mode, Mode::holding, "and the take goes on");
    checks.expect(rules.chord(talking, afterSeconds(kNow, 0.2)), true, "a key right after the press is a chord");
    // The window is 0.4 s: just inside it a key is a chord, from its end on it is not.
    MonitorState inside { true, Mode::holding, kNow };
    checks.expect(rules.chord(inside, afterSeconds(kNow, 0.39)), true, "a key 0.39 s after the press is still a chord");
    MonitorState atEdge { true, Mode::holding, kNow };
    checks.expect(rules.chord(atEdge, afterSeconds(kNow, 0.4)), false, "at 0.4 s the window has closed");
    MonitorState outside { true, Mode::holding, kNow };
    checks.expect(rules.chord(outside, afterSeconds(kNow, 0.41)), false, "and a key 0.41 s after it is no chord");
    // Latched, key up and no press time, so there is no moment from which a window could be
    // counted.
    MonitorState handsFree { false, Mode::locked, std::nullopt };
    checks.expect(rules.chord(handsFree, kNow), false, "typing during a hands-free take is not a chord");
    checks.expect(handsFree.mode, Mode::locked, "and it goes on");
    MonitorState idle;
    checks.expect(rules.chord(idle, kNow), false, "nor is a key pressed with nothing held");

    checks.heading("HotkeyMonitor.isChordKey");
    auto mac = simulatedMac();
    std::ostringstream err;
    // This part needs a real monitor, because isChordKey gives its answer relative to the hotkey
    // the monitor currently has.
    HotkeyMonitor monitor(HotkeyMonitor::Facilities(mac->platform()), kFn, std::nullopt, {}, false, err);
    constexpr int64_t kDelete = 51;
    checks.expect(monitor.isChordKey(179), false, "the keyDown 🌐 posts while held is no chord: the Fn take goes on");
    checks.expect(monitor.isChordKey(63), false, "nor Fn's own keycode");
    checks.expect(monitor.isChordKey(kDelete), true, "Fn+Delete is");
    if (auto rightOption = Hotkey::named("right-option")) {
        // Changing the hotkey changes which code counts as its own: 61 is now left out, while 179
        // stays left out for any hotkey tried here.
        monitor.setHotkey(*rightOption);
        checks.expect(monitor.isChordKey(61), false, "a keyDown the hotkey itself posts is no chord");
        checks.expect(monitor.isChordKey(37), true, "Option+L is");
        checks.expect(monitor.isChordKey(179), false, "and 🌐 is never one");
    } else {
        // Reached only if the name is unknown. It fails outright so that the three checks above
        // cannot be skipped unnoticed.
        checks.expect(false, true, "right-option is a named key");
    }
}

void tapRebuild(Checks& checks, const Rules& rules)
{
    checks.heading("TapLife");
    // Carries live and deaf through the whole story below: made at launch, permission lost, a
    // first attempt refused, and a second that works.
    TapLife life;
    int makes = 0;
    int takeDowns = 0;
    bool makeWorks = true;
    bool permitted = true;
    // Stands in for making the tap. It counts every attempt, including one that fails, and
    // makeWorks decides the result.
    auto start = [&] {
        ++makes;
        return makeWorks;
    };
    auto stop = [&] { ++takeDowns; };
    // The flags are captured by reference, so flipping permitted or makeWorks below changes what
    // the next call meets. One flag answers for both permission arguments.
    auto arm = [&] { return life.arm(permitted, permitted, stop, start); };
    // The rule receives arm as a callable and decides for itself whether to run it, so the
    // counters show which checks really tried.
    auto check = [&] { return rules.tapCheck(life, true, !permitted, arm); };

    arm();
    checks.expect(std::vector<std::string> { std::to_string(makes), tapState(life) }, std::vector<std::string> { "1", "listening" },
        "made at launch");
    int before = makes;
    // A tap that is already live must not be made again. The difference in makes is compared, so a
    // second attempt would show up as 1.
    arm();
    checks.expect(makes - before, 0, "and not made twice");
    checks.expect(makes, 1, "one tap for one key");

    permitted = false;
    check();
    checks.expect(tapState(life), std::string("deaf"), "a permission taken away leaves it deaf");
    before = makes;
    // Two checks in a row without the permission: neither may attempt a tap, however often the
    // upkeep runs.
    check();
    check();
    checks.expect(makes - before, 0, "and not listening until it is back");

    permitted = true;
    makeWorks = false;
    // The permission is back but making the tap fails. Staying deaf is what lets the next check
    // know there is still work to do.
    auto failed = check();
    checks.expect(life.live, false, "back, but the tap will not make: not listening");
    checks.expect(std::vector<std::string> { tapState(life), std::string(PrintedType<TapLife::Upkeep>::name(failed)) },
        std::vector<std::string> { "deaf", "stillLost" }, "still deaf, so the menu stays blocked and the next check tries again");

    makeWorks = true;
    auto made = check();
    checks.expect(std::vector<std::string> { tapState(life), std::string(PrintedType<TapLife::Upkeep>::name(made)) },
        std::vector<std::string> { "listening", "back" }, "the next check makes it");
    // By now start has run three times, at launch, in the refused attempt and in the one that
    // worked, against two take-downs.
    checks.expect(std::vector<int> { makes, takeDowns, life.deaf ? 1 : 0 }, std::vector<int> { 3, 2, 0 },
        "taken down before each attempt, and deaf no more");
}

void fnUsageRow(Checks& checks, const Rules& rules)
{
    checks.heading("MenuProblem.fnUsage, DoctorReport.fnConflict");
    using Title = std::optional<std::string>;
    // Zero is a stored choice and gives no row, while nullopt, tested below, means no choice is
    // stored and does give one. The two must not be folded together.
    checks.expect(rules.fnUsage(kFn, 0).has_value(), false, "Do Nothing: no row");
    checks.expect(titleOf(rules.fnUsage(kFn, 2)), Title("Fn also opens Emoji & Symbols"),
        "Show Emoji & Symbols, said as what holding Fn also does");
    checks.expect(titleOf(rules.fnUsage(kFn, 1)), Title("Fn also switches the input source"), "Change Input Source");
    checks.expect(titleOf(rules.fnUsage(kFn, 3)), Title("Fn also starts macOS dictation"), "Start Dictation");
    checks.expect(titleOf(rules.fnUsage(kFn, std::nullopt)), Title("Fn may also open emoji or switch keyboards"),
        "never set is the system default, which does something");
    const auto emoji = rules.fnUsage(kFn, 2);
    // actionName turns the action into text so it can be compared. Without a row the result is
    // nullopt, which fails here.
    checks.expect(emoji ? std::optional(actionName(emoji->action)) : std::nullopt, Title("keyboardSettings"),
        "the row opens Keyboard settings");
    checks.expect(emoji && contains(emoji->detail, "Do Nothing"), true, "and says what to set");
    const auto rightCommand = Hotkey::named("right-command");
    checks.expect(rightCommand && rules.fnUsage(*rightCommand, 2).has_value(), false,
        "on any other key Fn's setting is none of Velmot's business");
    // Built from a key code and a flag instead of taken from kFn, yet the rule has to recognise it
    // as the same key.
    checks.expect(rules.fnUsage(Hotkey::captured(63, ModifierFlag::fn), 2).has_value(), true, "a recorded Fn is Fn");

    // The Fn row is added first and the microphone row second, so the expected order can only come
    // from sorting.
    std::vector<MenuProblem> rows;
    if (emoji)
        rows.push_back(*emoji);
    rows.push_back({ "doctor.microphone", "Microphone access is off", std::nullopt, MenuProblem::Action::permission(Blocked::microphone) });
    std::vector<std::string> ids;
    for (const auto& row : MenuProblem::ordered(rows))
        ids.push_back(row.id);
    checks.expect(ids, std::vector<std::string> { "doctor.microphone", "fn.usage" }, "after anything that stops dictation");
    // These two tests are also how the header check picks its blocker, so a true here would let
    // the Fn setting be named as the reason dictation is not ready.
    checks.expect(emoji && (emoji->action.blocked() || emoji->action.isSecureInput()), false, "which it does not");

    auto mac = simulatedMac();
    DoctorReport doctor(DoctorSystem { mac->platform(), {} });
    auto usage = doctor.fnUsage();
    // The value belongs to the system being read, so only its range is checked: either unset or
    // below 4, in line with the settings 0 to 3 used above.
    checks.expect(!usage || *usage < 4, true, "AppleFnUsageType reads through CFPreferences");
}

void multiWordVocabulary(Checks& checks)
{
    checks.heading("VocabularyCorrector, several words");
    const ScratchFolder folder("velmot-vocab-");
    const fs::path file = folder.path() / "vocabulary.txt";
    // The file mixes the forms a user can write: plain names, a term that is the start of a longer
    // one, a hyphen, a dot, and aliases after a colon, with several separated by commas.
    PrivateFile::write("Martha Bradshaw\nNew York\nNew York Times: the times\nWi-Fi\nNode.js\nBradshaw: Wide House, Pradshaw\nCanton",
        file);
    auto corrector = VocabularyCorrector::load(file);
    if (!corrector) {
        checks.expect(false, true, "the file loads");
        // Leaves the whole function, so the Add Selection checks at the end are skipped as well
        // when the file does not load.
        return;
    }
    struct Case {
        const char* label;
        const char* input;
        const char* expected;
    };
    // “new york times” must become the three-word term and not “New York times”, so longer terms
    // go before shorter ones. “bratshaw” is one letter away from Bradshaw and is corrected, while
    // “kanton” is also one letter away from Canton but stays, because there the first letter
    // differs.
    const Case cases[] = {
        { "a two-word name, cased", "ask martha bradshaw about it", "ask Martha Bradshaw about it" },
        { "the longest term wins", "I read the new york times today", "I read the New York Times today" },
        { "a shorter one where it fits", "flying to new york city", "flying to New York city" },
        { "an alias of two words", "subscribe to the times", "subscribe to New York Times" },
        { "a hyphenated term", "the wi-fi is down", "the Wi-Fi is down" },
        { "a term with a dot is two words, as the text is", "written in node.js", "written in Node.js" },
        { "the pane's own example holds", "bratshaw and wide house", "Bradshaw and Bradshaw" },
        { "and the old one was false: a different first letter is left alone", "kanton", "kanton" },
        { "half a name is not the name", "martha said", "martha said" },
    };
    for (const auto& c : cases)
        checks.expect(corrector->correct(c.input), std::string(c.expected), c.label);

    using V = VocabularyAddition;
    checks.expect(V::adding("New York Times", "").verdict, V::Verdict(V::Added { "New York Times", "New York Times\n" }),
        "Add Selection takes a few words");
    // The dot splits a word, so this is Node, js, and, Deno: four words, which is still accepted.
    // One more in the next check makes five and is refused.
    checks.expect(V::adding("Node.js and Deno", "").verdict, V::Verdict(V::Added { "Node.js and Deno", "Node.js and Deno\n" }),
        "counted as the corrector reads them: four");
    checks.expect(V::adding("Node.js and Deno too", "").verdict, V::Verdict(V::NotATerm {}), "five is a passage");
}

void headerLine(Checks& checks)
{
    checks.heading("HeaderLine");
    const std::string model = "parakeet-tdt-0.6b";
    // The state line as the menu draws it for a state set on a fresh menu bar, and whether it is
    // drawn in the error ink.
    auto line = [&](const std::function<void(MenuBarController&)>& set) {
        // A new menu bar for every state, so nothing set for one line can leak into the next.
        ScratchMenuBar menu;
        set(*menu);
        // Called after the setters, so the header is read only once it has been brought up to date
        // with all of them.
        menu->refresh();
        return std::pair { menu->header().state(), menu->header().attention() };
    };
    // A loaded model is the starting point for most lines. Without it a blocked or listening
    // header would be mixed up with that of a missing model.
    auto loaded = [&](MenuBarController& m) { m.model().setActive(model); };
    checks.expect(line(loaded).first, std::string("Ready · hold Fn to dictate"), "ready");
    checks.expect(line([&](MenuBarController& m) {
        loaded(m);
        m.setBlocked(Blocked::microphone);
    }).first,
        std::string("Not ready · Microphone access is off"), "a permission problem is not Ready");
    auto accessibility = line([&](MenuBarController& m) {
        loaded(m);
        m.setBlocked(Blocked::accessibility);
    });
    checks.expect(std::vector<std::string> { accessibility.first, accessibility.second ? "error ink" : "plain ink" },
        std::vector<std::string> { "Not ready · Accessibility is off", "error ink" }, "and is in the error ink");
    // The accessibility block is still set when the take state arrives, so this tests which of the
    // two wins and not just the listening text.
    checks.expect(line([&](MenuBarController& m) {
        loaded(m);
        m.setBlocked(Blocked::accessibility);
        m.setTakeState({ true, false, false });
    }).first,
        std::string("Listening · release Fn to finish"), "a take outranks it");
    // Builds a setter for a given fraction. The inner lambda has to copy the fraction, because the
    // parameter is gone by the time line runs the setter.
    auto downloading = [&](std::optional<double> fraction) {
        return [=](MenuBarController& m) {
            m.model().setLoading(model);
            m.model().setDownloading(true);
            m.model().setDownloadFraction(fraction);
        };
    };
    checks.expect(line(downloading(0.42)).first, std::string("Downloading the speech model · 42%"), "the first download, measured");
    // Without a measured fraction the line gives the key hint in place of a percentage, and does
    // not claim 0%.
    checks.expect(line(downloading(std::nullopt)).first, std::string("Downloading the speech model · hold Fn to dictate"),
        "and before it can be");
    checks.expect(line([&](MenuBarController& m) {
        m.model().setFailed(model);
        m.model().setFailure("Parakeet could not load: the weights are damaged.");
    }).first,
        std::string("Not ready · the model did not load"), "no model at all");

    using Action = MenuProblem::Action;
    // The most serious row is given last, so the microphone can come first only if ordered moves
    // it there.
    const auto ordered = MenuProblem::ordered({
        { "mic.missing", "Yeti is not connected", std::nullopt, Action::micCheck() },
        { "doctor.secure input", "Secure input is on in 1Password", std::nullopt, Action::secureInput() },
        { "doctor.microphone", "Microphone access is off", std::nullopt, Action::permission(Blocked::microphone) },
    });
    std::optional<std::string> blocker;
    // Stops at the first row whose action blocks dictation. The missing microphone has neither
    // kind of blocking action, so it can never be chosen.
    for (const auto& row : ordered)
        if (row.action.blocked() || row.action.isSecureInput()) {
            blocker = row.title;
            break;
        }
    checks.expect(blocker, std::optional<std::string>("Microphone access is off"), "the blocker named is the first that stops dictation");
    // The settings are copied, given a device that is not there and handed back whole. The header
    // must still say ready.
    checks.expect(line([&](MenuBarController& m) {
        loaded(m);
        auto settings = m.settings();
        settings.deviceUID = "yeti-uid";
        m.setSettings(settings);
        m.rebuildSubmenus();
    }).first,
        std::string("Ready · hold Fn to dictate"), "a missing mic does not: the default records");

    // The model row names the model by the name the menu shows for it.
    const auto parakeet = ModelRegistry::find(model);
    const auto whisper = ModelRegistry::find("whisper-small.en");
    const std::string shownName = "Parakeet Multilingual";
    {
        // A model is working before the swap begins. When the swap fails, setModel is given that
        // earlier model again together with the failure text.
        ScratchMenuBar menu;
        menu->setModel(model, std::nullopt);
        if (whisper)
            menu->setModelLoading(*whisper);
        menu->setModel(model, "the weights are damaged.");
        checks.expect(menu->header().model(), shownName, "after a failed swap the row names the model that transcribes");
        checks.expect(menu->header().modelNote(), std::optional<std::string>(), "without a Did not load beside it");
    }
    {
        // The same failure text with no model set beforehand. Only then is the note shown, because
        // nothing else is there to transcribe.
        ScratchMenuBar menu;
        if (parakeet)
            menu->setModelLoading(*parakeet);
        menu->setModel(model, "the weights are damaged.");
        checks.expect(std::vector<std::string> { menu->header().model(), menu->header().modelNote().value_or("") },
            std::vector<std::string> { shownName, "Did not load" }, "a failed first load says so");
    }
    // Rounds down: 42.5 becomes 42, and by the same rule 0.999 further on becomes 99 and not 100,
    // so a percentage never runs ahead of the bytes.
    checks.expect(ModelStatus::percent(0.425), std::string("42%"), "a download, by how much has arrived");
    checks.expect(HeaderLine::silence("MacBook Pro Microphone"), std::string("No audio from MacBook Pro Microphone · check the mic and mute"),
        "silence names the device");
    // Only the ending is checked, so the name may be cut anywhere as long as the ellipsis and the
    // advice after it survive.
    checks.expect(HeaderLine::silence("Jabra Evolve2 65 Flex USB-C Headset Microphone").ends_with("… · check the mic and mute"), true,
        "a long name is shortened, never the fix");

    std::vector<std::string> copied;
    // The same click runs twice, once normally and once with every pasteboard write made to fail,
    // so the two messages differ only because of the write.
    for (bool takes : { true, false }) {
        ScratchMenuBar menu;
        PrivateFile::write("Let’s move the review.", menu.transcript());
        if (!takes)
            menu.env().pasteboards().generalBoard().faults().failAlways(platform::sim::SimPasteboard::Op::write);
        menu->copyLastClicked();
        copied.push_back(menu->header().state());
    }
    checks.expect(copied, std::vector<std::string> { "Last transcript copied · ⌘V to paste", "Couldn’t copy the last transcript" },
        "copied only when the pasteboard took it");
}

void headerWrap(Checks& checks)
{
    checks.heading("MenuHeaderView state line");
    const platform::sim::SimTextMeasure measure;
    const platform::Font font { 13 };
    constexpr double kWidth = 272;
    // Far more lines than any text here needs, so wrap reports the natural count instead of one
    // held down by its own limit.
    constexpr size_t kAsManyAsItTakes = 100;
    auto lines = [&](std::string_view text) { return HeaderLine::wrap(text, kWidth, measure, font, kAsManyAsItTakes).lines.size(); };
    checks.expect(lines("Ready · hold Fn to dictate"), size_t(1), "the ordinary line is one line");
    // Collects the texts that are too long instead of counting them, so a failure shows which line
    // has outgrown the header. The list covers the long hotkey, device and app names.
    std::vector<std::string> long3;
    for (const auto& text : { std::string("Getting ready · hold Right Command to dictate"),
             std::string("Downloading the speech model · hold Right Command to dictate"),
             HeaderLine::silence("Jabra Evolve2 65 Flex USB-C Headset Microphone"), std::string("Hands-free · tap Right Command to finish"),
             std::string("Not ready · Secure input is on in Microsoft Remote Desktop"), std::string("Last transcript copied · ⌘V to paste") })
        if (lines(text) >= 3)
            long3.push_back(text);
    checks.expect(long3, std::vector<std::string> {}, "the longest lines fit two lines, so the fix after the · is never cut");
}

void pasteAccess(Checks& checks, const Rules& rules)
{
    checks.heading("PasteAccess");
    using platform::AccessBehavior;
    // The second argument says whether transcripts are also copied to the clipboard. It is off
    // here, so only the access setting decides.
    const auto allowed = rules.pasteRow(AccessBehavior::alwaysAllow, false);
    checks.expect(std::vector<bool> { allowed.pastes, allowed.notListed }, std::vector<bool> { true, false }, "Always Allow: it pastes");
    checks.expect(allowed.title, std::string("Pastes instead of typing in Chrome, Slack, VS Code and Notion"), "and says where");
    checks.expect(allowed.steps, std::optional<std::string>(), "with nothing to do about it");
    // The three settings that do not allow pasting have to agree on everything a user acts on: the
    // title's opening, the path in System Settings and the clipboard alternative.
    for (auto behaviour : { AccessBehavior::ask, AccessBehavior::alwaysDeny, AccessBehavior::defaultBehavior }) {
        const auto row = rules.pasteRow(behaviour, false);
        const auto name = behaviourName(behaviour);
        checks.expect(row.pastes, false, name + ": it types");
        checks.expect(row.title.starts_with("Paste instead"), true,
            name + ": findable from the pill's “to paste instead, see Settings › Dictation”");
        checks.expect(contains(row.steps, "Privacy & Security › Paste from Other Apps, turn on Velmot"), true,
            name + ": the way to allow it, by the System Settings path");
        checks.expect(contains(row.steps, "Also copy each transcript to the clipboard"), true, name + ": and the clipboard alternative");
    }
    // Only the never-asked setting is marked as not listed. The steps have to allow for that,
    // since the user cannot turn on an entry that is not there yet.
    checks.expect(rules.pasteRow(AccessBehavior::defaultBehavior, false).notListed, true,
        "never asked: Velmot is not in the list yet, and the row says so");
    checks.expect(rules.pasteRow(AccessBehavior::ask, false).notListed, false, "asked once: it is");
    const AccessBehavior all[] = { AccessBehavior::defaultBehavior, AccessBehavior::ask, AccessBehavior::alwaysAllow,
        AccessBehavior::alwaysDeny };
    // Gathers all four settings into one verdict, so a single one that does not paste turns it
    // false for good.
    bool alwaysPastes = true;
    for (auto behaviour : all)
        alwaysPastes = alwaysPastes && rules.pasteRow(behaviour, true).pastes;
    checks.expect(alwaysPastes, true, "with the clipboard on it pastes whatever the access");
    checks.expect(PasteAccess::settingsURL.ends_with("Privacy_Pasteboard"), true, "the deep link is the pane's");

    // The expected value is tied to the injector's own browser list, so the row's promise is
    // compared with what the paste path covers and not with a fixed answer.
    const bool chrome = TextInjector::chromiumBrowsers().contains("com.google.chrome");
    for (auto behaviour : all)
        checks.expect(rules.pasteRow(behaviour, false).pastes, behaviour == AccessBehavior::alwaysAllow && chrome,
            "row and paste path agree: " + behaviourName(behaviour) + ", clipboard off");
    for (auto behaviour : all)
        checks.expect(rules.pasteRow(behaviour, true).pastes, chrome,
            "row and paste path agree: " + behaviourName(behaviour) + ", clipboard on");
}

void downloadProgress(Checks& checks)
{
    checks.heading("TranscriptionModel.downloadedFraction");
    using Arrival = TranscriptionModel::Arrival;
    constexpr int64_t kSizeMB = 483;
    // A megabyte counts as one million bytes, so 483 MB is 483,000,000 and 42% of it is
    // 202,860,000.
    constexpr double kBytes = kSizeMB * 1'000'000.0;
    auto fraction = [](int64_t sizeMB, double bytes, bool inFlight) {
        return TranscriptionModel::downloadedFraction(sizeMB, Arrival { static_cast<int64_t>(bytes), inFlight, false });
    };
    // Rounds to a whole percentage, which hides the fraction of a byte lost when the byte count is
    // cut to an integer above.
    auto percent = [](std::optional<double> f) { return f ? std::optional(std::lround(*f * 100)) : std::nullopt; };
    checks.expect(percent(fraction(kSizeMB, kBytes * 0.42, true)), std::optional<long>(42), "bytes against the registry's size");
    // Nothing is in transit, but 42% is far too little for a finished model, so it still counts as
    // a download. At 90%, in the next check, the files are taken to be complete.
    checks.expect(percent(fraction(kSizeMB, kBytes * 0.42, false)), std::optional<long>(42), "between two files, still a download");
    checks.expect(fraction(kSizeMB, kBytes * 0.9, false), std::optional<double>(), "a model on disk is not downloading");
    // More bytes than the listed size would give 1.2. While a file is still arriving the result is
    // held at 0.99, so the menu cannot claim completion early.
    checks.expect(fraction(kSizeMB, kBytes * 1.2, true), std::optional<double>(0.99), "never 100 % while a file is in transit");
    checks.expect(fraction(kSizeMB, 0, true), std::optional<double>(), "nothing yet, nothing to say");
    checks.expect(fraction(0, kBytes * 0.42, true), std::optional<double>(), "and nothing for an unknown size");
    checks.expect(ModelStatus::percent(0.999), std::string("99%"), "said as a percentage, below 100");

    auto mac = simulatedMac();
    const auto& files = mac->platform().fileSystem;
    auto isLocal = [&](const fs::path& file) { return TranscriptionModel::isLocal(file, files); };
    const ScratchFolder folder("velmot-weights-");
    // The partial file goes two folders down, so it is found only if the count walks into
    // subfolders.
    const fs::path weights = folder.path() / "Encoder.mlmodelc" / "weights";
    fs::create_directories(weights);
    PrivateFile::write(std::string(3000, '\0'), folder.path() / "config.json");
    // Packs the byte total and the in-transit flag into one list, so both are compared in a single
    // check.
    auto arrived = [&](std::vector<fs::path> folders) {
        auto arrival = TranscriptionModel::arriving(folders, isLocal);
        return std::vector<int64_t> { arrival.bytes, arrival.inFlight ? 1 : 0 };
    };
    // Must run before the partial file is written, since it shows that a finished file alone does
    // not count as being in transit.
    checks.expect(arrived({ folder.path() }), std::vector<int64_t> { 3000, 0 }, "files that landed count, none in transit");
    PrivateFile::write(std::string(7000, '\0'), weights / "weight.bin.partial");
    // The 3000 landed bytes and the 7000 partial ones make 10000. The folder that does not exist
    // adds nothing and must not cause a failure.
    checks.expect(arrived({ folder.path(), folder.path() / "absent" }), std::vector<int64_t> { 10000, 1 },
        "a .partial counts, and is in transit");
    auto served = ModelRegistry::find("omlx:whatever");
    checks.expect(served ? served->downloadedFraction(files) : std::nullopt, std::optional<double>(), "a served model downloads nothing");
}

void relaunchWait(Checks& checks)
{
    checks.heading("Updater.relaunchMayGo");
    auto mac = simulatedMac();
    RecordingLaunchSupport launch;
    std::ostringstream err;
    const platform::UpdateItem item { "2.0", "2", std::nullopt, 0, "" };

    std::vector<std::string> happened;
    bool busy = false;
    Updater::Callbacks callbacks;
    // Reads the local flag by reference, so setting busy below is enough to start or end a take in
    // the updater's eyes.
    callbacks.isBusy = [&] { return busy; };
    // Clears busy as well as noting the event, as a real interruption would end the take.
    callbacks.interruptTake = [&] {
        happened.push_back("the take is interrupted");
        busy = false;
    };
    // Created after the locals its callbacks refer to, so by the end of the function they are
    // still alive for as long as this owner is.
    auto updater
        = std::make_shared<Updater>(Updater::Facilities { mac->platform(), launch, nullptr, {} }, err, std::move(callbacks));
    auto relaunch = [&] { happened.push_back("the relaunch goes"); };
    // True means the updater has taken charge of the relaunch and will call it later, and false
    // means the caller may go ahead. Anything printed to stderr meanwhile is captured by
    // stderrText.
    auto ask = [&] {
        bool waits = false;
        SelfTest::stderrText([&] { waits = updater->shouldPostponeRelaunch(item, relaunch); });
        return waits;
    };

    checks.expect(ask(), false, "no take: relaunch now");
    busy = true;
    checks.expect(ask(), true, "a take in flight: wait");
    SelfTest::stderrText([&] {
        // Stops one second short of the limit and leaves a marker, then moves on to 31 seconds.
        // The marker coming first in the list proves that nothing was interrupted early.
        mac->advance(platform::Seconds(29));
        happened.push_back("29 s");
        mac->advance(platform::Seconds(2));
    });
    // The order is part of the rule: the take has to be interrupted before the relaunch goes, or
    // the app would restart in the middle of it. The list also shows that the earlier ask, with no
    // take, did not run the relaunch itself.
    checks.expect(happened, std::vector<std::string> { "29 s", "the take is interrupted", "the relaunch goes" }, "for 30 seconds at most");
    checks.expect(updater->implements("shouldPostponeRelaunch"), true,
        "the update framework asks Updater before it relaunches (updater:shouldPostponeRelaunchForUpdate:untilInvokingBlock:)");
}

} // namespace velmot::uxshell
