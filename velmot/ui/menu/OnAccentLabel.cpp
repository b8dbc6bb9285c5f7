#include "velmot/ui/menu/OnAccentLabel.hpp"

#include "velmot/ui/menu/StudioColor.hpp"

#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace velmot {

void OnAccentLabel::apply(QWidget& content) { new OnAccentLabel(content); }

OnAccentLabel::OnAccentLabel(QWidget& content)
    : QObject(&content)
    , content_(content)
{
    content.installEventFilter(this);
    follow();
}

bool OnAccentLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &content_ && event->type() == QEvent::PaletteChange)
        follow();
    return false;
}

// Qt draws an enabled view in an active window with the palette's Active colours, and uses the
// Inactive and Disabled ones otherwise: only the Active text colours change, the others stay
// inherited from the system.
void OnAccentLabel::follow()
{
    if (following_)
        return;
    following_ = true;
    QColor ink = Studio::color(Studio::onAccentInk, content_);
    QPalette palette = content_.palette();
    bool changed = false;
    for (auto role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text }) {
        if (palette.color(QPalette::Active, role) != ink) {
            palette.setColor(QPalette::Active, role, ink);
            changed = true;
        }
    }
    if (changed)
        content_.setPalette(palette);
    following_ = false;
}

} // namespace velmot
