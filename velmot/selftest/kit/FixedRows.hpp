#pragma once

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/selftest/kit/Checks.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmot {

// Rows the report shows as plain passes ("✓ label") because they hold whenever the rule under
// them does. Both sides still come from the rule handed in: the sections hand in the live one,
// and a rule that broke shows as a failed row with its expected and actual values.
namespace FixedRows {

    // A take keeps the number its start gave; its completion may reset the menu bar only while
    // that number is still current. `Counter` has start() and isCurrent(take).
    template <class Counter> void takeGeneration(Checks& checks)
    {
        Counter alone;
        const int a = alone.start();
        checks.expect(alone.isCurrent(a), true, "a take's own completion resets the menu bar");

        Counter overlapping;
        const int older = overlapping.start();
        const int newer = overlapping.start();
        checks.expect(overlapping.isCurrent(older), false, "an older completion cannot reset a newer take");
        checks.expect(overlapping.isCurrent(newer), true, "and the newer take's own still can");
    }

    // Whether a borrowed default input is given back, from the borrow and the default now.
    using RestoreRule = std::function<bool(const std::optional<AudioCapture::Borrow>&, std::optional<platform::AudioObjectId>)>;
    void restoreDefault(Checks& checks, const RestoreRule& rule);

    // Why an open input unit must be reopened, or nothing when it can be reused.
    using StaleRule = std::function<std::optional<std::string>(const AudioCapture::UnitFacts&)>;
    void staleReason(Checks& checks, const StaleRule& rule);

} // namespace FixedRows

} // namespace velmot
