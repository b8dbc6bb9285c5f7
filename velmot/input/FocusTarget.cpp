/*
 * Asks the accessibility tree where typed text would land: the front application, its focused
 * window, the focused element and the caret. One group of functions takes a snapshot of the target
 * and compares two of them to tell whether the user moved away. Another judges whether the focused
 * element accepts text and reads the characters just before the caret, and a third gives window
 * and caret rectangles for the screen. An attribute that cannot be read becomes an empty or
 * unknown answer, not an error, and callers have to allow for that.
 */
#include "velmot/input/FocusTarget.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <array>

namespace velmot {

using platform::AXElement;
using platform::AXValue;
using Facilities = FocusTarget::Facilities;
using platform::Rect;

namespace {

constexpr std::array kTextRoles = { "AXTextField", "AXTextArea", "AXComboBox" };
// A typed space would press these, and letters in a list jump and fire shortcuts.
constexpr std::array kControlRoles = { "AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton",
    "AXSlider", "AXIncrementor", "AXDisclosureTriangle", "AXColorWell", "AXLink", "AXImage", "AXStaticText", "AXList",
    "AXOutline", "AXRow", "AXBrowser", "AXTabGroup", "AXRadioGroup", "AXToolbar", "AXMenuItem", "AXMenuBarItem",
    "AXScrollBar" };

// A caret rectangle this tall or taller is taken for something other than a line of text.
constexpr double kMaxCaretHeight = 400;

// A counter such as (3) or [12+]; a bullet, dot or asterisk; a trailing Edited or Bearbeitet
// with an optional dash before it.
const unicode::Pattern& decorations()
{
    // The word is matched only at the end of the title, so "Notes — Edited" becomes "Notes" while
    // "Edited notes" stays whole.
    static const unicode::Pattern pattern(
        R"([(\[]\d+\+?[)\]]|[•●*]|(?:\s*[—–-])?\s*\b(?:Edited|Bearbeitet)\s*$)");
    return pattern;
}

const unicode::Pattern& whiteSpaceRuns()
{
    static const unicode::Pattern pattern(R"(\s+)");
    return pattern;
}

// A failed call and a value of another type both give nothing, so callers test just once.
template <class T> std::optional<T> as(const platform::Result<AXValue, platform::AXError>& answer)
{
    if (!answer)
        return std::nullopt;
    if (const T* value = std::get_if<T>(&answer.value()))
        return *value;
    return std::nullopt;
}

// An element-valued attribute, with the messaging time-out set on the element it names.
std::optional<AXElement> element(platform::AccessibilityTree& ax, AXElement of, std::string_view name)
{
    auto found = as<AXElement>(ax.attribute(of, name));
    if (found)
        ax.setMessagingTimeout(*found, FocusTarget::kTimeout);
    return found;
}

AXElement application(platform::AccessibilityTree& ax, platform::Pid pid)
{
    AXElement app = ax.application(pid);
    ax.setMessagingTimeout(app, FocusTarget::kTimeout);
    return app;
}

// The system-wide focused element, only when it belongs to the front application.
std::optional<AXElement> focusedElement(const Facilities& system)
{
    auto front = system.workspace.frontmost();
    if (!front)
        return std::nullopt;
    auto& ax = system.accessibility;
    AXElement systemWide = ax.systemWide();
    ax.setMessagingTimeout(systemWide, FocusTarget::kTimeout);
    auto focused = element(ax, systemWide, "AXFocusedUIElement");
    if (!focused)
        return std::nullopt;
    // The front application and the focus come from separate calls and may disagree. Comparing
    // process ids keeps text from being read out of, or judged by, another application's element.
    auto owner = ax.pidOf(*focused);
    if (!owner || *owner != front->pid)
        return std::nullopt;
    return focused;
}

// From accessibility space (top left of the primary screen, y down) to screen space.
std::optional<Rect> cocoa(const Facilities& system, const Rect& rect)
{
    auto screens = system.screens.all();
    if (screens.empty())
        return std::nullopt;
    // The primary screen's top edge serves for rectangles on every screen. With that edge at 900,
    // a rectangle at y 100 and 20 high ends at 120, so its lower edge lands at 780.
    double top = screens.front().frame.maxY();
    return Rect { { rect.minX(), top - rect.maxY() }, rect.size };
}

std::optional<Rect> windowFrame(const Facilities& system, AXElement window)
{
    auto& ax = system.accessibility;
    auto position = as<platform::Point>(ax.attribute(window, "AXPosition"));
    auto size = as<platform::Size>(ax.attribute(window, "AXSize"));
    if (!position || !size)
        return std::nullopt;
    return cocoa(system, { *position, *size });
}

std::optional<Rect> bounds(const Facilities& system, platform::Range range, AXElement in)
{
    auto rect = as<Rect>(system.accessibility.parameterized(in, "AXBoundsForRange", range));
    // An origin equal to the default point counts as no answer, whatever the size.
    if (!rect || rect->origin == platform::Point {})
        return std::nullopt;
    return cocoa(system, *rect);
}

// The caret's line: the selection's bounds, else the bounds of the unit before it.
std::optional<Rect> caretLine(const Facilities& system, AXElement in, const std::optional<Rect>& window)
{
    auto range = as<platform::Range>(system.accessibility.attribute(in, "AXSelectedTextRange"));
    if (!range)
        return std::nullopt;
    if (auto first = bounds(system, *range, in); first && FocusTarget::believable(*first, window))
        return first;
    // With the caret at 12 and no usable bounds there, the unit at 11 is asked for instead. At 0
    // there is no unit before it, so the caret stays unknown. Both tries must pass the same
    // believable test.
    if (range->location > 0)
        if (auto before = bounds(system, { range->location - 1, 1 }, in); before && FocusTarget::believable(*before, window))
            return before;
    return std::nullopt;
}

} // namespace

std::optional<FocusTarget> FocusTarget::current(const Facilities& system)
{
    auto front = system.workspace.frontmost();
    if (!front)
        return std::nullopt;
    auto& ax = system.accessibility;
    FocusTarget target { front->pid, element(ax, application(ax, front->pid), "AXFocusedWindow"), std::nullopt };
    // A target without a window or title is still returned, as the process id alone can show a
    // move.
    if (target.window)
        target.title = as<std::string>(ax.attribute(*target.window, "AXTitle"));
    return target;
}

std::string FocusTarget::settled(std::string_view title)
{
    // Decorations go first because removing one can leave two spaces: "Inbox (3) - Mail" turns
    // into "Inbox  - Mail", and the next step closes the gap.
    auto text = decorations().replaceAll(unicode::fromUtf8(title), icu::UnicodeString());
    text = whiteSpaceRuns().replaceAll(text, icu::UnicodeString(u" "));
    return unicode::toUtf8(unicode::trimmed(text));
}

bool FocusTarget::moved(const std::optional<FocusTarget>& began, const std::optional<FocusTarget>& now)
{
    // Missing knowledge is never taken as a move; the same holds for a missing window or title
    // below.
    if (!began || !now)
        return false;
    if (began->pid != now->pid)
        return true;
    if (began->window && now->window && *began->window != *now->window)
        return true;
    // Reached also when the window is the same, so a changed title in one window counts as a move.
    // "Inbox (3)" and "Inbox (4)" settle to the same text and do not.
    return began->title && now->title && settled(*began->title) != settled(*now->title);
}

FocusTarget::Editability FocusTarget::focusedEditability(const Facilities& system)
{
    auto focused = focusedElement(system);
    if (!focused)
        return Editability::unknown;
    auto& ax = system.accessibility;
    auto settable = ax.isSettable(*focused, "AXValue");
    auto role = as<std::string>(ax.attribute(*focused, "AXRole"));
    auto editable = as<bool>(ax.attribute(*focused, "AXEditable"));
    // A failed settable query and an absent AXEditable both count as false, which leaves the
    // decision to the role.
    return editability(role, settable && *settable, editable.value_or(false));
}

FocusTarget::Editability FocusTarget::editability(std::optional<std::string_view> role, bool valueSettable, bool editable)
{
    // What the element says of itself outranks its role, so even a listed control is editable when
    // its value can be set. A role in neither list stays unknown and is not refused.
    if (valueSettable || editable)
        return Editability::editable;
    if (!role)
        return Editability::unknown;
    auto among = [&](const auto& roles) { return std::find(roles.begin(), roles.end(), *role) != roles.end(); };
    if (among(kTextRoles))
        return Editability::editable;
    if (among(kControlRoles))
        return Editability::notEditable;
    return Editability::unknown;
}

std::optional<platform::Seconds> FocusTarget::Budget::left(platform::Seconds now) const
{
    auto remaining = deadline - now;
    // Time left equal to the floor already counts as none, so no query starts with too little time
    // to finish.
    if (remaining <= kBudgetFloor)
        return std::nullopt;
    return remaining;
}

std::optional<std::string> FocusTarget::textBeforeCaret(const Facilities& system)
{
    const auto& clock = system.clock;
    // Started before the focus lookup, so the time spent there is charged to the same budget.
    const Budget budget(clock.uptime());
    auto focused = focusedElement(system);
    if (!focused)
        return std::nullopt;
    auto& ax = system.accessibility;
    // Called before each text query. It cuts the element's time-out to what remains, so the
    // queries share one deadline and a slow first one shortens the second.
    auto leaveTime = [&]() -> bool {
        auto remaining = budget.left(clock.uptime());
        if (!remaining)
            return false;
        ax.setMessagingTimeout(*focused, *remaining);
        return true;
    };

    if (!leaveTime())
        return std::nullopt;
    auto range = as<platform::Range>(ax.attribute(*focused, "AXSelectedTextRange"));
    if (!range || range->location < 0)
        return std::nullopt;
    // An empty string means the caret is known to be at the start, while nothing means its
    // surroundings are unknown. That is why an empty answer to the query below is turned into
    // nothing.
    if (range->location == 0)
        return std::string();
    // At most two units are read: a caret at 5 asks for two from 3, and a caret at 1 asks for one
    // from 0.
    int64_t from = std::max<int64_t>(0, range->location - 2);
    if (!leaveTime())
        return std::nullopt;
    auto before = as<std::string>(ax.parameterized(*focused, "AXStringForRange", { from, range->location - from }));
    if (!before || before->empty())
        return std::nullopt;
    return before;
}

FocusTarget::Anchors FocusTarget::anchors(const Facilities& system)
{
    auto front = system.workspace.frontmost();
    if (!front)
        return {};
    auto& ax = system.accessibility;
    AXElement app = application(ax, front->pid);
    Anchors anchors;
    // The window comes first because its rectangle is used to check the caret. Without it, the
    // caret is judged by height alone.
    if (auto window = element(ax, app, "AXFocusedWindow"))
        anchors.windowRect = windowFrame(system, *window);
    if (auto focused = element(ax, app, "AXFocusedUIElement"))
        anchors.caretRect = caretLine(system, *focused, anchors.windowRect);
    return anchors;
}

bool FocusTarget::believable(const Rect& caret, const std::optional<Rect>& window)
{
    // Phrased as a negated range so that a height that is not a number fails as well.
    if (!(caret.size.height > 0 && caret.size.height < kMaxCaretHeight))
        return false;
    // The caret's centre is tested, not its whole rectangle, and the window is widened by 1 to
    // allow for a caret right at its edge. Both rectangles must be in screen space.
    return !window || window->outset(1, 1).contains({ caret.midX(), caret.midY() });
}

} // namespace velmot
