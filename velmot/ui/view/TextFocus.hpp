#pragma once

#include <optional>
#include <string>

class QWidget;

namespace velmot::platform {
class Application;
struct WindowFacts;
} // namespace velmot::platform

namespace velmot::ui {

// Lets `facts` tell the application which text field of `window` has the keyboard focus and what
// it holds, hands it the text the system types or pastes, and makes the window key again each
// time the focus moves to one of its widgets, so the system follows. `window` outlives the facts'
// registration. Main thread only.
void followTextFocus(QWidget& window, platform::WindowFacts& facts, platform::Application& application);

// The accessibility role `widget` answers with when it has the keyboard focus; nothing for none.
std::optional<std::string> controlRole(const QWidget* widget);

} // namespace velmot::ui
