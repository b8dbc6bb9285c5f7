#pragma once

#include <QObject>

#include <optional>
#include <string>

class QWidget;

namespace velmot::platform {
class Application;
struct WindowFacts;
} // namespace velmot::platform

namespace velmot::ui {

// Lets `facts` tell the application which text field of `window` has the keyboard focus and what
// it holds (never what a password field holds: the system is told only that it is a field), hands
// it the text the system types or pastes, and makes the window key again each time the focus moves
// to one of its widgets, so the system follows. Keeps the facts' `visible` through the
// application: shown while the window is visible and not minimised, the same for every window of
// the agent. `window` outlives the facts' registration. Main thread only.
void followTextFocus(QWidget& window, platform::WindowFacts& facts, platform::Application& application);

// The accessibility role `widget` answers with when it has the keyboard focus; nothing for none.
std::optional<std::string> controlRole(const QWidget* widget);

// Whether the keyboard has left the application: Qt calls it inactive, and the display's keyboard
// focus is in none of its windows (Qt goes inactive while its own menu holds the keyboard, or while
// the focus passes between its windows: not leaving). Main thread, with a QGuiApplication.
bool keyboardLeftTheApplication();

// Gives each window of the application that takes the keyboard and tells nothing of itself (an
// alert, a dialog, a sheet: any window not followed with followTextFocus) facts that
// followTextFocus keeps, and makes it the key window while it is shown: a take goes by the
// control or field that has its focus, never into the window behind it. Once it hides or goes,
// the window made key before it is key again. Follows for as long as it lives, and tells the
// application when the keyboard leaves it for another program's window. Main thread, with a
// QApplication.
class KeyWindowsFollowed : public QObject {
public:
    explicit KeyWindowsFollowed(platform::Application& application);
};

} // namespace velmot::ui
