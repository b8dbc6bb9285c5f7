/*
 * Runs the shell's checks in a fixed order. SelfTest::uxShell enters section() with the default
 * rules, and section() hands its rules on only to the rounds that take them.
 */
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellRounds.hpp"

#include <ostream>

namespace velmot::uxshell {

void roundsOneToThree(Checks& checks, const Rules& rules)
{
    alertPolicy(checks);
    secureInputVerdict(checks);
    modelRetryBackoff(checks, rules);
    messageSlot(checks);
    problemOrder(checks);
    appWording(checks);
    stopPhraseSetting(checks);
    hotkeyFit(checks);
    privacyLine(checks);
    lastTakeRow(checks);
    vocabularyAddition(checks);
    onboardingCopy(checks);
    reviewFixes(checks);
    roundThree(checks, rules);
}

void section(Checks& checks, const Rules& rules)
{
    checks.out() << "\nUX · shell\n";
    roundsOneToThree(checks, rules);
    roundFour(checks, rules);
    // Round five's four checks are called directly from here, so its heading is printed here too;
    // roundSixLife prints its own.
    checks.heading("UX · shell, round 5");
    storedHotkeys(checks);
    menuSections(checks);
    vocabularyCache(checks);
    hubNavigation(checks);
    roundSixLife(checks, rules);
}

} // namespace velmot::uxshell

namespace velmot {

void SelfTest::uxShell(Checks& checks) { uxshell::section(checks); }

} // namespace velmot
