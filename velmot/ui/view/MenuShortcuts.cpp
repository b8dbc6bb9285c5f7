/*
 * Walks a menu and its submenus recursively and gives the window a shortcut for each plain item
 * that has a key; an activation reaches the item through a weak pointer.
 */
#include "velmot/ui/view/MenuShortcuts.hpp"

#include "velmot/platform/Menu.hpp"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include <cctype>
#include <memory>

namespace velmot::ui {

void bindMenuShortcuts(QWidget& window, const platform::Menu& menu)
{
    for (const auto& entry : menu.items()) {
        if (entry->submenu()) {
            bindMenuShortcuts(window, *entry->submenu());
            continue;
        }
        const auto& key = entry->keyEquivalent().key;
        if (key.empty())
            continue;
        // toUpper() below erases the case, so Shift is read from the key first: "z" gives
        // "Ctrl+Z", "Z" gives "Ctrl+Shift+Z".
        bool shifted = key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]));
        auto sequence = QStringLiteral("Ctrl+") + (shifted ? QStringLiteral("Shift+") : QString())
            + QString::fromStdString(key).toUpper();
        auto* shortcut = new QShortcut(QKeySequence(sequence), &window);
        std::weak_ptr<platform::MenuItem> weak = entry;
        QObject::connect(shortcut, &QShortcut::activated, &window, [weak] {
            // The locked pointer keeps the item alive until perform() returns, even if the menu
            // drops it meanwhile.
            auto target = weak.lock();
            if (!target)
                return;
            // As the menu would be on its way: its delegate retitles the item first.
            if (auto* menu = target->menu()) {
                menu->open();
                menu->close();
            }
            target->perform();
        });
    }
}

} // namespace velmot::ui
