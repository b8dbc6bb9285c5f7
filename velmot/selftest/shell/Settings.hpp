#pragma once

#include "velmot/core/Studio.hpp"
#include "velmot/platform/Geometry.hpp"
#include "velmot/selftest/kit/Checks.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform {
class UserDefaults;
}

// The settings window held against a scripted visit: its tabs, which pane opens when, what is
// kept between openings and launches, placement on a short screen, the vocabulary saved as the
// person leaves, and the colours and contrast of every appearance. The controllers under test keep
// their pane in memory and their windows are transparent and off every screen; the person's own
// defaults are read, never written. Main thread only.
namespace velmot::settingscheck {

// The rules the check holds the window to. The section uses the program's own; a test hands in
// a wrong one to see its row fail.
struct Rules {
    using Fit = std::function<platform::Rect(
        const platform::Rect&, platform::Size, platform::Size, const std::optional<platform::Rect>&)>;
    Fit fit;
    std::function<double(double measured, std::optional<double> screen)> paneHeight;
    std::function<void(platform::UserDefaults&)> launchTidyUp;
    // Resolves a Studio colour as the window draws it in an appearance, as 0xRRGGBB.
    std::function<uint32_t(const Studio::Dynamic&, Studio::Appearance)> hex;

    // The program's own rules.
    Rules();
};

// One row: the actual and the expected value in their printed forms, and the label.
struct Row {
    std::string actual;
    std::string expected;
    std::string label;
    // Why a step the row stands on threw ("<step>: <message>"); empty when none did.
    std::string caught = {};
};

// The section: its heading, then one expectation per row.
void section(Checks& checks, const Rules& rules = {});

// Builds the scenario and collects its rows, in order.
std::vector<Row> settingsWindow(const Rules& rules = {});

// `colour` resolved for `appearance` the way a window in that appearance draws it, in sRGB.
uint32_t hex(const Studio::Dynamic& colour, Studio::Appearance appearance);

// The contrast ratio of two opaque 0xRRGGBB colours by WCAG 2's relative luminance, 1 to 21.
double contrastRatio(uint32_t a, uint32_t b);

} // namespace velmot::settingscheck
