#pragma once

#include "velmot/platform/AlertSpec.hpp"

namespace velmot::ui {
class ViewEnvironment;
}

namespace velmot::platform {

// Shows `alert` as a dialog of the desktop and waits for the person: the first button is the
// default (Return), the last the one Escape or closing the dialog chooses. Answers the index of
// the button chosen. Over the active window it takes that window's look, and the keyboard goes
// back to that window after; with none it draws in the look `environment` asks for (none: Qt's).
// Main thread, with a QApplication.
int showQtAlert(const AlertSpec& alert, ui::ViewEnvironment* environment = nullptr);

} // namespace velmot::platform
