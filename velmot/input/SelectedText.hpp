#pragma once

#include "velmot/platform/AccessibilityTree.hpp"

#include <string>
#include <variant>

namespace velmot {

// The text selected in another application, for adding a word to the vocabulary. Main sequence
// only.
namespace SelectedText {

    inline constexpr platform::Seconds kTimeout { 0.1 };

    struct Selected {
        std::string text;
        bool operator==(const Selected&) const = default;
    };
    struct NothingSelected {
        bool operator==(const NothingSelected&) const = default;
    };
    // No focused element, no answer, or not a string.
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };
    using Reading = std::variant<Selected, NothingSelected, Unreadable>;

    // Asks the application's focused element for its selected text (after asking the app to
    // expose its tree, which some apps only do when asked). The caller asks again once, 0.3 s
    // later, after `Unreadable`.
    Reading read(platform::AccessibilityTree& ax, platform::Pid pid);

} // namespace SelectedText

} // namespace velmot
