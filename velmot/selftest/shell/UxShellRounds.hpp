#pragma once

#include "velmot/health/Banners.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TapLife.hpp"
#include "velmot/models/ModelRetry.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/take/Absence.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/ui/model/MenuProblem.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/PasteAccess.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

// The first three rounds of the shell section: health alerts and problem rows, settings wording
// and small rows, then round three (going away, chords, the event tap, the Fn row, vocabulary of
// several words, the state line, paste access, downloads and the relaunch). Each check prints its
// heading and reports every row through `Checks`; none touches the person's settings, ledger,
// vocabulary, pasteboard, key monitor or event tap: what they drive lives in memory, in scratch
// files, or on a simulated machine of their own. Main thread only.
namespace velmot::uxshell {

// The rules the rows hold the program to, where a row would otherwise read as a plain pass. The
// section uses the program's own; a test hands in a wrong one to see that its rows can fail.
struct Rules {
    using Date = std::chrono::system_clock::time_point;

    std::function<void(RetryBackoff&, Date)> retryAttempt = [](RetryBackoff& backoff, Date at) { backoff.attempt(at); };
    std::function<std::optional<AwayClock::Interruption>(AwayClock&, Absence, double now, const AwayClock::Take&)> away
        = [](AwayClock& clock, Absence absence, double now, const AwayClock::Take& take) { return clock.interruption(absence, now, take); };
    std::function<bool(HotkeyMonitor::State&, Date)> chord = HotkeyMonitor::chord;
    std::function<TapLife::Upkeep(TapLife&, bool quiet, bool permissionMissing, const std::function<bool()>& arm)> tapCheck
        = [](TapLife& life, bool quiet, bool missing, const std::function<bool()>& arm) { return life.checked(quiet, missing, arm); };
    std::function<std::optional<MenuProblem>(const Hotkey&, std::optional<int64_t>)> fnUsage = MenuProblem::fnUsage;
    std::function<PasteAccess::Row(platform::AccessBehavior, bool clipboard)> pasteRow = PasteAccess::row;
    // Whether a landed take waits another poll for the key's modifiers to come up.
    std::function<bool(TakeSession::KeyWait&, const TakeSession::KeyWait::Check&)> keyWait
        = [](TakeSession::KeyWait& wait, const TakeSession::KeyWait::Check& check) { return wait.keepWaiting(check); };
    // Whether a banner waits for the take.
    std::function<bool(BannerHold&, const BannerHold::Banner&, bool micOpen, double now)> hold
        = [](BannerHold& held, const BannerHold::Banner& banner, bool micOpen, double now) {
              return held.hold(banner, micOpen, now);
          };
    // The permission screens the welcome window reads as refused.
    std::function<std::set<ui::OnboardingView::Step>(const ui::OnboardingView&)> refused
        = [](const ui::OnboardingView& view) { return view.readDenied(); };
    // Whether a bundle runs from a temporary place.
    std::function<bool(const std::filesystem::path&, const platform::FileSystem&)> isTemporary;
    // The program that serves the macOS tools to the comeback job's shells; nothing: this program
    // when it is velmot.
    std::optional<std::filesystem::path> standInProgram;
};

// The checks below in the section's order, from the alert policy to round three; the section
// prints its heading first. Throws what stopPhraseSetting and roundThree throw.
void roundsOneToThree(Checks&, const Rules& = {});

// --- Round one: health alerts and problem rows ------------------------------------------------
void alertPolicy(Checks&);
void secureInputVerdict(Checks&);
void modelRetryBackoff(Checks&, const Rules& = {});
void messageSlot(Checks&);
void problemOrder(Checks&);
void appWording(Checks&);

// --- Round two: settings wording and small rows ------------------------------------------------
// Throws when its scratch settings file cannot be written.
void stopPhraseSetting(Checks&);
void hotkeyFit(Checks&);
void privacyLine(Checks&);
void lastTakeRow(Checks&);
void vocabularyAddition(Checks&);
void onboardingCopy(Checks&);
void reviewFixes(Checks&);

// --- Round three ---------------------------------------------------------------------------------
// Prints the round's heading and runs its ten checks in order; a scratch file that cannot be
// written ends the round with the error.
void roundThree(Checks&, const Rules& = {});
void absence(Checks&, const Rules& = {});
void chords(Checks&, const Rules& = {});
void tapRebuild(Checks&, const Rules& = {});
void fnUsageRow(Checks&, const Rules& = {});
// Throws when its scratch vocabulary cannot be written.
void multiWordVocabulary(Checks&);
void headerLine(Checks&);
void headerWrap(Checks&);
void pasteAccess(Checks&, const Rules& = {});
// Throws when its scratch model folder cannot be made or written.
void downloadProgress(Checks&);
void relaunchWait(Checks&);

} // namespace velmot::uxshell
