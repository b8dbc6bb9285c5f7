#pragma once

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/Checks.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseStyle.hpp"
#include "velmot/ui/model/OverlayModel.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rephrase feature held against known cases with no language model answering for real: the
// triggers, the take's text pipeline, the modifier, the fallbacks, the cleaner, the oMLX request
// against servers on 127.0.0.1, the settings, the overlay and the fact guard. Every check runs on
// a simulated machine whose settings file lives in the section's scratch folder. Main thread only.
namespace velmot::rephrasecheck {

struct Context {
    Checks& checks;
    platform::sim::SimEnvironment& env;
    std::filesystem::path folder; // the section's scratch folder
};

// The section: the scratch settings, then every check in order. `model` runs the live checks on
// the on-device model. Throws what its scratch files and the settings check throw.
void section(Checks& checks, bool model);

void triggers(Context&);
void pipeline(Context&); // throws when the scratch vocabulary cannot be written
void modifier(Context&);
void fallbacks(Context&);
void interrupted(Context&);
void cleaning(Context&);
void omlx(Context&);
void settings(Context&); // throws the settings file's errors
// The overlay's rules the rephrasing rows hold the program to; a test hands in a wrong one to see
// that those rows can fail.
struct OverlayRules {
    std::function<bool(const ui::OverlayState&)> holdsNotices = [](const ui::OverlayState& state) { return state.busy(); };
    std::function<bool(const ui::OverlayState&, bool overlaySetting)> showsInPill;
};
void overlay(Context&, const OverlayRules& rules = {});
void factGuard(Context&);
void live(Context&, bool model);

// The sample rambles of the live runs, numbered from 1.
struct Ramble {
    RephraseStyle style;
    std::string text;
};
const std::vector<Ramble>& rambles();

// A fallback as the log writes it; nothing for none.
std::optional<std::string> printed(const std::optional<RephraseFallback>& fallback);

} // namespace velmot::rephrasecheck
