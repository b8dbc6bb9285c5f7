#pragma once

class QWidget;

namespace velmot::platform {
class Menu;
}

namespace velmot::ui {

// Binds the key equivalents of `menu` (the app's main menu) as shortcuts of `window`, so each of
// the app's windows answers them as the menu bar would. Ctrl stands for ⌘ here; "Z" is ⇧⌘Z. The
// shortcuts hold the items weakly. Main thread only.
void bindMenuShortcuts(QWidget& window, const platform::Menu& menu);

} // namespace velmot::ui
