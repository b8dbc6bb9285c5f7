#pragma once

#include "velmot/ui/model/ViewEnvironment.hpp"

#include <QPalette>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QWidget;

namespace velmot {
class StudioCard;
}

namespace velmot::ui {

// The palette of a window drawn in `appearance`: Studio's surface, raised and text colours, and
// the theme's ink as the tint of buttons, switches, checkboxes and selections. The first call
// also gives the application the style that fills checked controls with that tint.
QPalette studioPalette(Studio::Appearance appearance, const Studio::Theme& theme);

// Gives `window` the look the environment asks for and follows the environment while the window
// lives. `dark` answers the window's own choice of light or dark (none: the system's).
void followLook(QWidget& window, ViewEnvironment& environment, std::function<std::optional<bool>()> dark = {});

// Gives `sheet`, a window shown over `window`, that window's look (its own choice of light or
// dark included) and keeps it in step while the sheet lives.
void followWindowLook(QWidget& sheet, QWidget& window);

// Where no window manager frames windows, draws a one-point edge in the look's control border
// around `drawn` (a window shown over another, or the widget that fills it, which keeps the edge
// clear of its content): it would otherwise run on into the window beneath, in the same colours.
void edgeWithoutWindowManager(QWidget& drawn);

// Draws the text of `content` (a label, a symbol) in `ink`, resolved for the appearance its
// window draws in now and again whenever that changes. A later call replaces the ink.
void setInk(QWidget& content, const Studio::Dynamic& ink);

// Gives `button` the symbol as its icon, drawn in the colour of its title (or in `ink`) for the
// appearance its window draws in now and again whenever that changes. A later call replaces it.
void setSymbolIcon(QAbstractButton& button, std::string symbol, qreal points, std::optional<Studio::Dynamic> ink = std::nullopt);

// A settings card that is outlined while the system asks for more contrast.
StudioCard* studioCard(ViewEnvironment& environment, QWidget* parent = nullptr);

} // namespace velmot::ui
