/*
 * Unpacks colour numbers for Qt and picks a dynamic colour's side from the widget's palette at the
 * moment of the call, keeping nothing between calls.
 */
#include "velmot/ui/menu/StudioColor.hpp"

#include <QPalette>
#include <QWidget>

namespace velmot::Studio {

QColor qcolor(uint32_t rgb)
{
    // 0x336699 gives red 0x33, green 0x66 and blue 0x99; bits above the low 24 are ignored.
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

Appearance appearanceOf(const QWidget& widget)
{
    bool dark = widget.palette().color(QPalette::Window).lightnessF() < 0.5;
    return dark ? Appearance::darkAqua : Appearance::aqua;
}

QColor color(const Dynamic& dynamic, const QWidget& widget)
{
    return qcolor(dynamic.resolve(appearanceOf(widget)));
}

} // namespace velmot::Studio
