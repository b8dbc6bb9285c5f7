#pragma once

#include "velmot/ui/model/MenuBarController.hpp"

#include <vector>

// The shell checks that lay out a real header view; Qt stays in their own file.
namespace velmot::uxshell {

// The width the menu header asks for with lines far longer than the menu.
int headerFittingWidth();
// The controller's header laid out as the menu shows it: [width kept after a refresh at 460,
// width asked for, width after a narrower frame (never under 344), frame height after fitting,
// the height its lines need at that width].
std::vector<double> headerWidths(MenuBarController& controller);

} // namespace velmot::uxshell
