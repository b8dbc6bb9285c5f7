#pragma once

#include "velmot/platform/AlertSpec.hpp"

namespace velmot::platform {

// Shows `alert` as a dialog of the desktop and waits for the person: the first button is the
// default (Return), the last the one Escape or closing the dialog chooses. Answers the index of
// the button chosen. Main thread, with a QApplication.
int showQtAlert(const AlertSpec& alert);

} // namespace velmot::platform
