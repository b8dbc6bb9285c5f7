#pragma once

#include "velmot/platform/AccessibilityTree.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/Screens.hpp"
#include "velmot/platform/Workspace.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// Where a take's text is meant to go: the front application, its focused window and that
// window's title when the take began. Also the accessibility questions delivery and the overlay
// ask about the focused element. Every question carries a messaging time-out of kTimeout, and any
// error, time-out or value of an unexpected type reads as no answer: nothing is thrown or logged.
// Main sequence only.
struct FocusTarget {
    enum class Editability { editable, notEditable, unknown };

    // Screen coordinates: origin at the bottom left of the primary screen.
    struct Anchors {
        std::optional<platform::Rect> caretRect;
        std::optional<platform::Rect> windowRect;
    };

    static constexpr platform::Seconds kTimeout { 0.1 };
    // All questions of textBeforeCaret together, and the least left for one more.
    static constexpr platform::Seconds kBudget { 0.1 };
    static constexpr platform::Seconds kBudgetFloor { 0.005 };

    // The Accessibility time of one delivery's questions: kBudget from its start; each question
    // waits at most what is left, and none is asked with kBudgetFloor or less left.
    struct Budget {
        platform::Seconds deadline;
        explicit Budget(platform::Seconds start)
            : deadline(start + kBudget)
        {
        }
        // The time-out of a question asked at `now`; nothing when it is not to be asked.
        std::optional<platform::Seconds> left(platform::Seconds now) const;
    };

    // What the questions need of the system.
    struct Facilities {
        Facilities(platform::Platform& platform)
            : Facilities(platform.workspace, platform.accessibility, platform.screens, platform.clock)
        {
        }
        Facilities(platform::Workspace& workspace, platform::AccessibilityTree& accessibility,
            platform::Screens& screens, const platform::Clock& clock)
            : workspace(workspace)
            , accessibility(accessibility)
            , screens(screens)
            , clock(clock)
        {
        }
        platform::Workspace& workspace;
        platform::AccessibilityTree& accessibility;
        platform::Screens& screens;
        const platform::Clock& clock;
    };

    platform::Pid pid = 0;
    std::optional<platform::AXElement> window;
    std::optional<std::string> title;

    // The front application with its focused window and that window's title (when a string);
    // nothing when no application is in front.
    static std::optional<FocusTarget> current(const Facilities& system);

    // The title as takes compare it: without unread counters, bullets and a trailing Edited
    // mark, its white-space runs collapsed to one space, trimmed.
    static std::string settled(std::string_view title);

    // Whether the text would now go elsewhere than when the take began: another app, another
    // window, or a title that settles differently. Anything unknown at either end is no move.
    static bool moved(const std::optional<FocusTarget>& began, const std::optional<FocusTarget>& now);

    static Editability focusedEditability(const Facilities& system);
    static Editability editability(std::optional<std::string_view> role, bool valueSettable, bool editable);

    // Up to the two UTF-16 units before the caret in the focused element ("" at the start of the
    // text); nothing when that cannot be told within kBudget.
    static std::optional<std::string> textBeforeCaret(const Facilities& system);

    // The focused window's rectangle and the caret line's, for the overlay.
    static Anchors anchors(const Facilities& system);

    // A caret rectangle worth believing: 0 < height < 400, and its centre inside the window
    // (grown by one point) when the window is known.
    static bool believable(const platform::Rect& caret, const std::optional<platform::Rect>& window);
};

} // namespace velmot
