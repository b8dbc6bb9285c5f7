#pragma once

#include "velmot/health/Banners.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/selftest/shell/UxShellRounds.hpp"
#include "velmot/take/TakeSession.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The shell's later rounds: key recording, VoiceOver and the glyph, Sticky Keys, Start Dictation
// and the banner hold (round four); stored keys, menu sections, the vocabulary cache and the
// settings window's navigation (round five); the application's life cycle (round six). Every
// check works on objects made for it (a simulated machine of its own, scratch folders, an
// in-memory alert ledger), never the person's settings, taps, notifications or launchd jobs. Main
// thread only.
namespace velmot::uxshell {

// --- Round four ------------------------------------------------------------------------------
void roundFour(Checks&, const Rules& rules = {});
void onboardingArrival(Checks&);
void keyRecording(Checks&);
void voiceOverKeys(Checks&);
void spokenWords(Checks&);
void glyphBadge(Checks&);
void tapRemake(Checks&);
void tapTeardown(Checks&);
void stickyKeys(Checks&, const Rules& rules = {});
void menuDictation(Checks&);
void bannerHold(Checks&, const Rules& rules = {});

// --- Round five; the first three throw when their scratch files cannot be made or written ----
void storedHotkeys(Checks&);
void menuSections(Checks&);
void vocabularyCache(Checks&);
void hubNavigation(Checks&);
// The sections of `menu` in which some counted items have an icon and some do not: one line each,
// the path, then the counted items ("no icon: " before those without one) joined by " | ".
// Submenus are walked as their items are reached, their paths extended by the item's title.
std::vector<std::string> unevenSections(const platform::Menu& menu, bool hidden, const std::string& path);

// --- Round six -----------------------------------------------------------------------------------
// Prints the round's heading and runs its checks in order; throws what they throw.
void roundSixLife(Checks&, const Rules& rules = {});
void failedUpdate(Checks&); // throws when its scratch folder cannot be used
// Throws when a bundle, a sleeper or a shell cannot be made. Its live runs are skipped where no
// shell can read a bundle's build (no program serves the macOS tools).
void comeback(Checks&, const Rules& rules = {});
void reopenSignal(Checks&);
void diskImage(Checks&, const Rules& rules = {});
void modelFailures(Checks&);
// Throws when its scratch settings cannot be made, read or written.
void onboardingResume(Checks&, const Rules& rules = {});
void uninstallPlan(Checks&); // throws when a fixture file or link cannot be made

// What round six hands its later checks.
// The menu's failure sentence after the model failed to load while the Mac was offline.
std::optional<std::string> offlineModelFailure();
// [isNeeded, the saved step names Try It], then isNeeded alone, read from the settings in force.
std::vector<bool> onboardingWhereLeft();
bool onboardingNeeded();
// A library's own error that carries a network error as a value (its one case, `network`), with
// no underlying error of the platform's kind.
class Carried : public Error {
public:
    static Carried network(const UrlError& error);

private:
    explicit Carried(std::exception_ptr error);
};
// Stands in for launchctl at quit: a sleeper for each command (0.3 s for a remove, 10 s for the
// rest), every one kept so that it can be ended, each command logged with its start.
class Launcher {
public:
    Launcher(platform::ToolRunner& tools, std::function<double()> secondsSinceStart);
    ~Launcher(); // ends and reaps every sleeper still running
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The sleeper, or nothing when it could not start.
    platform::Child* operator()(const std::vector<std::string>& command);
    // Ends every sleeper and waits for it, so none is left running or unreaped.
    void endAll();

    struct Logged {
        std::vector<std::string> command;
        double at = 0;
    };
    const std::vector<Logged>& log() const { return log_; }

private:
    platform::ToolRunner& tools_;
    std::function<double()> since_;
    std::vector<Logged> log_;
    std::vector<std::unique_ptr<platform::Child>> started_;
};

// The whole section: its heading, rounds one to five and round six, in the product's order.
void section(Checks&, const Rules& rules = {});

} // namespace velmot::uxshell
