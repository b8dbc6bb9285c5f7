/*
 * Prints the redirect heading and records its one check as skipped.
 */
#include "velmot/selftest/SelfTestR7.hpp"

namespace velmot::r7 {

void redirects(Checks& checks, Machine&)
{
    checks.heading("RefuseRedirects");
    checks.skipped("RedirectStub", "no loopback server in this build");
}

} // namespace velmot::r7
