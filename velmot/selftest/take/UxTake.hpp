#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/take/TakeSession.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The take from the key to the text, held against known cases: the pill and its timing, the
// take's classification and landing order, focus and delivery, the clipboard and the text. Every
// check runs on a simulated machine of its own (pasteboards, apps, defaults and keyboard in
// memory, virtual time), so nothing opens the microphone, shows the panel, types into an
// application or writes the person's clipboard or defaults. Main thread only.
namespace velmot::uxtake {

using State = TakeSession::State;

// The rules the section holds the program to. The section uses the program's own; a test hands
// in a wrong one to see that its rows can fail.
struct Rules {
    std::function<bool(const TakeSession::TakeFailure&, int streak)> reportsToHealth = TakeSession::reportsToHealth;
    std::function<bool(bool afterAbandon, const TakeSession::MicFacts&)> closesMic
        = [](bool afterAbandon, const TakeSession::MicFacts& mic) { return TakeSession::closesMic(afterAbandon, mic); };
    std::function<bool(const State&, bool overlaySetting)> showsInPill = TakeSession::showsInPill;
    std::function<std::optional<State>(platform::UserDefaults&, std::string_view app)> pasteTip
        = TakeSession::pasteTipState;
    std::function<bool(TakeSession::KeyWait&, const TakeSession::KeyWait::Check&)> keyWait
        = [](TakeSession::KeyWait& wait, const TakeSession::KeyWait::Check& check) { return wait.keepWaiting(check); };
};

// What every check may use: the run's record, the rules and the section's simulated machine.
struct Context {
    Checks& checks;
    const Rules& rules;
    platform::sim::SimEnvironment& env;
};

// The section: its heading, then the checks in their order. Throws only what vocabularyReload
// throws (its scratch folder or file could not be made, written or removed).
void section(Checks& checks, const Rules& rules = {});

// A line the program's constants settle, computed from the real rule: printed "✓ " when it holds
// and otherwise counted and printed as a failed expectation.
void holds(Checks& checks, bool holds, std::string_view label);
// A width or seconds figure as the report writes it: "38.0", "2.5".
std::string figure(double value);
// The pill's lines that are present for a state, main first, joined with " | ".
std::string joinedLines(const State& state, std::string_view preview,
    const std::optional<std::string>& hint = std::nullopt, std::optional<double> downloaded = std::nullopt,
    const std::optional<std::string>& connecting = std::nullopt);

// When the events of one real take came, in seconds of virtual time after the press (to the
// millisecond); nothing for an event that did not come while the key was held.
struct TakeTimes {
    std::optional<double> pillShown; // the listening pill
    std::optional<double> firstLook; // the first look at the microphone, seen by the rebuild it asks for
    std::optional<double> hint; // the hands-free hint
};
struct TimedTakeSetup {
    platform::sim::SimAudio::Source hears;
    std::optional<LatchKey> latch;
    double holdFor = 1;
};
// Presses the key on the section's machine, holds it for `holdFor` seconds of its virtual clock
// while the built-in microphone hears `hears`, then lets the take go unlanded. The take's home
// and settings are scratch ones; the machine's audio devices are set back to its defaults after.
TakeTimes timedTake(platform::sim::SimEnvironment& env, const TimedTakeSetup& setup);

// The overlay's pill and its timing.
void previewTrimming(Context&);
void pillPlacement(Context&);
void pillTiming(Context&);
void pillWrap(Context&);
void takeStages(Context&);
void handsFreeHint(Context&);
void pillDelay(Context&);
void previewWindow(Context&);
void levelGate(Context&);

// A take's life.
void shortHolds(Context&);
void liveSettings(Context&);
void failureStreak(Context&);
void channelMix(Context&);
void landingOrder(Context&);
void nothingIntoTheMic(Context&);
void headsetConnecting(Context&);
void startCue(Context&);
void abandonedMic(Context&);
void modelFirst(Context&);
void wavBytes(Context&);

// Focus and delivery.
void focusLock(Context&);
void clipboardPlan(Context&);
void takeCopy(Context&);
void editableTarget(Context&);
void pasteInsertion(Context&);
void caretSpacing(Context&);
void deliveryChecks(Context&);
void graphemeChunks(Context&);
void focusTitles(Context&);
void noticeRouting(Context&);
void pasteTipOnce(Context&);
void spacingWithoutAccessibility(Context&);

// The text.
void vocabularyReload(Context&);
void fillersInTwoLanguages(Context&);
void mixedFillers(Context&);

} // namespace velmot::uxtake
