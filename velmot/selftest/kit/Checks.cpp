#include "velmot/selftest/kit/Checks.hpp"

#include <ostream>

namespace velmot {

void Checks::heading(std::string_view text) const { out_ << "\n" << text << "\n"; }

void Checks::skipped(std::string_view subject, std::string_view reason) const
{
    out_ << subject << " — skipped: " << reason << "\n";
}

void Checks::report(std::string_view label, const Difference* difference)
{
    if (!difference) {
        out_ << "✓ " << label << "\n";
        return;
    }
    ++failures_;
    out_ << "✗ " << label << "\n";
    // The value columns line up: "expected: " and "actual:   " are as wide.
    out_ << ("    expected: " + difference->expected + "\n    actual:   " + difference->actual + "\n");
}

} // namespace velmot
