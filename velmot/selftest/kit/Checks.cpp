#include "velmot/selftest/kit/Checks.hpp"

#include <algorithm>
#include <ostream>

namespace velmot {

void Checks::heading(std::string_view text)
{
    causes_.clear();
    out_ << "\n" << text << "\n";
}

void Checks::caught(std::string_view step, const std::exception& error)
{
    caught(std::string(step) + ": " + error.what());
}

void Checks::caught(std::string_view cause)
{
    if (std::find(causes_.begin(), causes_.end(), cause) == causes_.end())
        causes_.emplace_back(cause);
}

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
    // The value columns line up: "expected: " and "actual:   " are as wide. Why a step threw is
    // told in the actual value's line, so a failed row stays three lines.
    std::string lines = "    expected: " + difference->expected + "\n    actual:   " + difference->actual;
    for (size_t i = 0; i < causes_.size(); ++i)
        lines += (i == 0 ? " (caught: " : "; ") + causes_[i];
    if (!causes_.empty())
        lines += ")";
    out_ << lines << "\n";
}

} // namespace velmot
