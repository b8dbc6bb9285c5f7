#pragma once

#include "velmot/selftest/kit/Checks.hpp"

#include <sstream>
#include <string>

namespace velmot::test {

// What a section (or any body of checks) printed, and how many of its expectations failed.
struct SectionReport {
    std::string text;
    int64_t failures;
};

template <class Body> SectionReport reportOf(Body body)
{
    std::ostringstream out;
    Checks checks(out);
    body(checks);
    return { out.str(), checks.failures() };
}

} // namespace velmot::test
