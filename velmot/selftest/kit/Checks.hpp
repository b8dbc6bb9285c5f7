#pragma once

#include "velmot/selftest/kit/PrintedForm.hpp"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmot {

// The failure counter of one self-check run and the one way every check reports. Made by the
// runner, lent to every section; a failed expectation is counted and printed, never raised, and
// the run goes on. Main thread only.
class Checks {
public:
    explicit Checks(std::ostream& out)
        : out_(out)
    {
    }
    Checks(const Checks&) = delete;
    Checks& operator=(const Checks&) = delete;

    // Holds what the check observed against what it expected: one "✓ label" line when they are
    // equal; otherwise "✗ label" and the two values, and one more failure. The expected value takes
    // the actual value's type.
    template <class T> void expect(const T& actual, const std::type_identity_t<T>& expected, std::string_view label)
    {
        if (printed::same(actual, expected))
            report(label, nullptr);
        else {
            const Difference difference { printed::plain(expected), printed::plain(actual) };
            report(label, &difference);
        }
    }

    int64_t failures() const { return failures_; }

    // Where sections print their headings and skip lines.
    std::ostream& out() const { return out_; }
    // An empty line, then the heading on a line of its own; the causes kept so far are dropped.
    void heading(std::string_view text);
    // Keeps why a step of the section threw: each row that fails after it, until the next heading,
    // ends its actual value's line with " (caught: <step>: <message>)", causes joined by "; ".
    void caught(std::string_view step, const std::exception& error);
    // The same for a cause already written as "<step>: <message>"; kept once however often given.
    void caught(std::string_view cause);
    // "<subject> — skipped: <reason>", for a step that cannot run here; it counts nothing.
    void skipped(std::string_view subject, std::string_view reason) const;

private:
    struct Difference {
        std::string expected;
        std::string actual;
    };
    void report(std::string_view label, const Difference* difference);

    std::ostream& out_;
    int64_t failures_ = 0;
    std::vector<std::string> causes_;
};

} // namespace velmot
