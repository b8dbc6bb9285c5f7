#pragma once

#include "velmot/selftest/kit/Checks.hpp"

#include <functional>

#include <unicode/timezone.h>

namespace velmot {

// The ninth round's checks, one function each, in the order their sections run them. Each works
// in scratch folders of its own and puts back what it changed (the settings variable, process
// flags), also when it throws. Main thread only.
namespace R9Daemon {
    void unknownModel(Checks&);
    void logTrim(Checks&); // throws when a scratch log cannot be written or read back
    void configWarnedOnce(Checks&); // throws when the scratch settings cannot be written or dated
    void badCopiesCapped(Checks&); // throws when a scratch file cannot be written or read back
    void unreadableModelRecord(Checks&); // throws when a sample file cannot be written
    void modelRecordedOnce(Checks&); // throws when a sample file cannot be made or removed
    void loginItemRepair(Checks&); // throws when the agent file cannot be written or read back
    void onboardedAtLaunch(Checks&);
    void tamselVocabulary(Checks&); // throws when a sample vocabulary cannot be written or read back
    void previewBackoff(Checks&);
    void borrowedInput(Checks&);
}

namespace R9Shell {
    void alertMonths(Checks&);
    // The same months with calendar days in `zone`; the section pins UTC, the zone its numbers
    // were written for.
    void alertMonths(Checks&, const icu::TimeZone& zone);
    void alertLedgerFile(Checks&);
    void crashOrPowerLoss(Checks&);
    void quietRows(Checks&); // throws when its scratch folder cannot be made
    void updateMonth(Checks&);

    // Whether an update staged just after a take installs `sinceTake` seconds later.
    using IdleRule = std::function<bool(double sinceTake, bool locked, bool windowOpen, double sinceInput, bool busy)>;
    // The rule as the real updater keeps it, on a simulated machine of its own.
    IdleRule updaterRule();
    // The idle-install rows that head the update month: expected constants against `rule`.
    void idleInstallRows(Checks&, const IdleRule& rule);
}

} // namespace velmot
