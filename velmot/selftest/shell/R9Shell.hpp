#pragma once

#include "velmot/selftest/kit/Checks.hpp"

#include <functional>

#include <unicode/timezone.h>

namespace velmot {

// Alerts, the alert ledger, quiet menu rows and updates over simulated weeks, one function each,
// in the order the section runs them. Each works in scratch folders of its own and puts back what
// it changed, also when it throws. Main thread only.
namespace R9Shell {
    // The months' simulated launches log to the check's own sink, shown only when a row fails.
    void alertMonths(Checks&);
    // The same months with calendar days in `zone`; the section pins UTC, the zone its numbers
    // were written for.
    void alertMonths(Checks&, const icu::TimeZone& zone);
    void alertMonthRows(Checks&, const icu::TimeZone& zone);
    void alertLedgerFile(Checks&);
    void crashOrPowerLoss(Checks&);
    void quietRows(Checks&); // throws when its scratch folder cannot be made
    void updateMonth(Checks&); // its launches' lines shown only when a row fails
    void updateMonthRows(Checks&);

    // Whether an update staged just after a take installs `sinceTake` seconds later.
    using IdleRule = std::function<bool(double sinceTake, bool locked, bool windowOpen, double sinceInput, bool busy)>;
    // The rule as the real updater keeps it, on a simulated machine of its own.
    IdleRule updaterRule();
    // The idle-install rows that head the update month: expected constants against `rule`.
    void idleInstallRows(Checks&, const IdleRule& rule);
}

} // namespace velmot
