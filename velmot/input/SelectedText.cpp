/*
 * Reads another application's selection through the accessibility tree, going from the application
 * to its focused element to that element's text, and answers Unreadable at whichever step fails.
 */
#include "velmot/input/SelectedText.hpp"

namespace velmot::SelectedText {

Reading read(platform::AccessibilityTree& ax, platform::Pid pid)
{
    platform::AXElement app = ax.application(pid);
    ax.setMessagingTimeout(app, kTimeout);
    (void)ax.setAttribute(app, "AXManualAccessibility", true);

    auto focused = ax.attribute(app, "AXFocusedUIElement");
    const auto* element = focused ? std::get_if<platform::AXElement>(&focused.value()) : nullptr;
    if (!element)
        return Unreadable {};
    // The timeout set above belongs to the application element, so the focused one needs its own.
    ax.setMessagingTimeout(*element, kTimeout);
    auto selected = ax.attribute(*element, "AXSelectedText");
    const auto* text = selected ? std::get_if<std::string>(&selected.value()) : nullptr;
    if (!text)
        return Unreadable {};
    if (text->empty())
        return NothingSelected {};
    return Selected { *text };
}

} // namespace velmot::SelectedText
