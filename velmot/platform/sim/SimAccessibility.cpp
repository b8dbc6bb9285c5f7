/*
 * Answers accessibility questions from the state of the simulated apps, with delays and faults a
 * test can inject. Reading, setting and settability questions pass through spend first, which logs
 * the call, checks permission, sleeps for the latency and may return an injected answer. Only when
 * it returns nothing is the app looked up and its tree read, so the answer shows the state after
 * the delay.
 */
#include "velmot/platform/sim/SimAccessibility.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <unicode/unistr.h>

namespace velmot::platform::sim {

namespace {

constexpr double kCellWidth = 8;
constexpr double kCellHeight = 16;

// An empty range at the very end is inside: in a text of 5 units, location 5 with length 0 passes
// and with length 1 does not.
bool inside(std::u16string_view text, Range range)
{
    return range.location >= 0 && range.length >= 0
        && range.location + range.length <= static_cast<int64_t>(text.size());
}

// The default bounds: one grid cell per unit, from the window's top-left corner, a row per line;
// a range is cut at the end of its line.
Rect gridBounds(std::u16string_view text, Range range, Point origin)
{
    auto location = static_cast<size_t>(range.location);
    size_t line = 0, lineStart = 0;
    for (size_t i = 0; i < location; ++i)
        if (text[i] == u'\n') {
            ++line;
            lineStart = i + 1;
        }
    // On the last line find gives npos, which min turns into the text's end. A range that starts
    // on the line break itself gets width zero.
    size_t lineEnd = std::min(text.find(u'\n', location), text.size());
    size_t width = std::min(static_cast<size_t>(range.length), lineEnd - location);
    return { { origin.x + kCellWidth * static_cast<double>(location - lineStart), origin.y + kCellHeight * static_cast<double>(line) },
        { kCellWidth * static_cast<double>(width), kCellHeight } };
}

} // namespace

SimAccessibility::SimAccessibility(SimApps& apps, const SimPermissions& permissions, const Clock& clock)
    : apps_(apps)
    , permissions_(permissions)
    , clock_(clock)
{
}

// A time-out belongs to the exact element: one set on an application does not cover its windows or
// focused field, which keep the default. The default is read at each question, so changing it also
// affects elements already handed out.
void SimAccessibility::setMessagingTimeout(AXElement element, Seconds timeout)
{
    if (element == systemWide())
        defaultTimeout_ = timeout;
    else
        timeouts_[key(element)] = timeout;
}

void SimAccessibility::setLatency(std::string name, Seconds latency, std::optional<AXElement> element)
{
    if (element)
        latencies_[{ key(*element), std::move(name) }] = latency;
    else
        anyLatencies_[std::move(name)] = latency;
}

void SimAccessibility::answer(AXElement element, std::string name, Result<AXValue, AXError> value)
{
    answers_.insert_or_assign({ key(element), std::move(name) }, std::move(value));
}

// An empty result means that nothing was injected and the caller must answer from the tree.
std::optional<Result<AXValue, AXError>> SimAccessibility::spend(AXElement element, std::string_view name)
{
    auto timeoutIt = timeouts_.find(key(element));
    Seconds timeout = timeoutIt != timeouts_.end() ? timeoutIt->second : defaultTimeout_;
    // Logged before the permission check, so refused questions are in calls() too.
    calls_.push_back({ element, std::string(name), timeout, clock_.uptime() });
    if (!permissions_.accessibilityGranted())
        return failure(AXError::apiDisabled);

    // A latency set for this element wins over one set for the name alone, even when it is
    // shorter.
    Seconds latency {};
    if (auto it = latencies_.find({ key(element), std::string(name) }); it != latencies_.end())
        latency = it->second;
    else if (auto any = anyLatencies_.find(std::string(name)); any != anyLatencies_.end())
        latency = any->second;
    // Reaching the time-out is enough: with the default 6 s, a latency of 6 s sleeps 6 s and
    // fails, while 2 s sleeps 2 s and goes on to answer.
    if (latency >= timeout) {
        clock_.sleepFor(timeout, ClockKind::uptime);
        return failure(AXError::cannotComplete);
    }
    if (latency > Seconds::zero())
        clock_.sleepFor(latency, ClockKind::uptime);
    if (auto it = answers_.find({ key(element), std::string(name) }); it != answers_.end())
        return it->second;
    return std::nullopt;
}

// A terminated app counts as absent. Callers that spend time look it up afterwards, since the app
// may have ended during the sleep.
const SimApp* SimAccessibility::liveApp(Pid pid)
{
    const SimApp* app = apps_.current(pid);
    return app && !app->terminated ? app : nullptr;
}

Result<AXValue, AXError> SimAccessibility::attribute(AXElement element, std::string_view name)
{
    if (auto injected = spend(element, name))
        return *injected;
    return treeAnswer(element, name);
}

Result<AXValue, AXError> SimAccessibility::treeAnswer(AXElement element, std::string_view name)
{
    if (element == systemWide()) {
        if (name != "AXFocusedUIElement")
            return failure(AXError::attributeUnsupported);
        auto pid = apps_.systemFocusPid();
        const SimApp* app = pid ? liveApp(*pid) : nullptr;
        if (!app || !app->focused)
            return failure(AXError::noValue);
        return AXValue(AXElement { app->pid, app->focused->node });
    }
    const SimApp* app = liveApp(element.pid);
    if (!app)
        return failure(AXError::failure);
    // Node 0 is the application itself, as application() builds it.
    if (element.node == 0) {
        if (name == "AXFocusedWindow")
            return app->focusedWindow ? Result<AXValue, AXError>(AXElement { app->pid, *app->focusedWindow })
                                      : failure(AXError::noValue);
        if (name == "AXFocusedUIElement")
            return app->focused ? Result<AXValue, AXError>(AXElement { app->pid, app->focused->node })
                                : failure(AXError::noValue);
        if (name == "AXRole")
            return AXValue(std::string("AXApplication"));
        if (name == "AXTitle")
            return app->name ? Result<AXValue, AXError>(*app->name) : failure(AXError::noValue);
        return failure(AXError::attributeUnsupported);
    }
    // A matching window settles the question: a name it does not know is unsupported and is not
    // tried on the focused element.
    for (const auto& window : app->windows) {
        if (window.node != element.node)
            continue;
        if (name == "AXTitle")
            return AXValue(window.title);
        if (name == "AXPosition")
            return AXValue(window.frame.origin);
        if (name == "AXSize")
            return AXValue(window.frame.size);
        if (name == "AXRole")
            return AXValue(std::string("AXWindow"));
        return failure(AXError::attributeUnsupported);
    }
    if (!app->focused || app->focused->node != element.node)
        return failure(AXError::failure); // an element that no longer exists
    // Apart from windows, the focused element is the only node that can be asked, so a handle kept
    // from before the focus moved to another node fails above.
    const SimElement& focused = *app->focused;
    if (name == "AXRole")
        return focused.role ? Result<AXValue, AXError>(*focused.role) : failure(AXError::noValue);
    if (name == "AXEditable")
        return focused.editable ? Result<AXValue, AXError>(*focused.editable) : failure(AXError::attributeUnsupported);
    if (name == "AXSelectedTextRange")
        return AXValue(focused.selection());
    if (name == "AXSelectedText") {
        // Selections count UTF-16 units, so the text is cut before it becomes UTF-8; afterwards
        // one unit such as "é" would take two bytes and shift the offsets.
        Range selection = focused.selection();
        return AXValue(unicode::toUtf8(focused.text.view().substr(static_cast<size_t>(selection.location),
            static_cast<size_t>(selection.length))));
    }
    if (name == "AXValue")
        return AXValue(unicode::toUtf8(focused.text.view()));
    return failure(AXError::attributeUnsupported);
}

Result<bool, AXError> SimAccessibility::isSettable(AXElement element, std::string_view name)
{
    // The prefix gives settability its own latencies and answers, apart from those for reading the
    // same attribute.
    std::string question = "settable:" + std::string(name);
    if (auto injected = spend(element, question)) {
        if (!injected->ok())
            return failure(injected->error());
        // An injected value that is not a bool cannot answer this question and becomes a failure.
        if (const bool* flag = std::get_if<bool>(&injected->value()))
            return *flag;
        return failure(AXError::failure);
    }
    const SimApp* app = liveApp(element.pid);
    if (!app)
        return failure(AXError::failure);
    if (app->focused && app->focused->node == element.node && name == "AXValue")
        return app->focused->valueSettable;
    return false;
}

std::optional<AXError> SimAccessibility::setAttribute(AXElement element, std::string_view name, AXValue)
{
    // Any injected value, whatever its type, means success here, and the call returns before it is
    // recorded in sets_.
    if (auto injected = spend(element, name))
        return injected->ok() ? std::nullopt : std::optional<AXError>(injected->error());
    if (!liveApp(element.pid))
        return AXError::failure;
    // Attempts refused below are recorded as well; the value itself is not kept.
    sets_.emplace_back(element, std::string(name));
    if (element.node == 0 && name == "AXManualAccessibility")
        return std::nullopt;
    return AXError::attributeUnsupported;
}

Result<AXValue, AXError> SimAccessibility::parameterized(AXElement element, std::string_view name, Range range)
{
    if (auto injected = spend(element, name))
        return *injected;
    return treeParameterized(element, name, range);
}

Result<AXValue, AXError> SimAccessibility::treeParameterized(AXElement element, std::string_view name, Range range)
{
    const SimApp* app = liveApp(element.pid);
    if (!app || !app->focused || app->focused->node != element.node)
        return failure(AXError::failure);
    const SimElement& focused = *app->focused;
    if (name != "AXStringForRange" && name != "AXBoundsForRange")
        return failure(AXError::attributeUnsupported);
    if (!inside(focused.text, range))
        return failure(AXError::failure); // an illegal argument
    if (name == "AXStringForRange")
        return AXValue(unicode::toUtf8(focused.text.view().substr(static_cast<size_t>(range.location),
            static_cast<size_t>(range.length))));
    // An element's own bounds function takes precedence, and its empty result means no value; the
    // grid serves only elements without one.
    if (focused.bounds) {
        auto rect = focused.bounds(range);
        return rect ? Result<AXValue, AXError>(*rect) : failure(AXError::noValue);
    }
    Point origin;
    for (const auto& window : app->windows)
        if (app->focusedWindow == window.node)
            origin = window.frame.origin;
    return AXValue(gridBounds(focused.text, range, origin));
}

// Does not go through spend: it takes no simulated time, needs no permission and leaves no entry
// in calls().
Result<Pid, AXError> SimAccessibility::pidOf(AXElement element)
{
    if (element == systemWide() || !liveApp(element.pid))
        return failure(AXError::failure);
    return element.pid;
}

} // namespace velmot::platform::sim
