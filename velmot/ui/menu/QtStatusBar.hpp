#pragma once

#include "velmot/platform/StatusBar.hpp"
#include "velmot/ui/menu/QtMenuPresenter.hpp"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmot {

// A status item drawn as the desktop's tray icon: the glyph named by its image, its tool tip, and
// the item's menu shown as a QMenu (a click on the icon, or performClick, pops it up by the icon,
// away from the panel). Main sequence only.
class QtStatusItem final : public platform::StatusItem {
public:
    explicit QtStatusItem(double width, QtMenuPresenter::ViewFactory views = {});
    ~QtStatusItem() override;

    double width() const override { return width_; }
    void setImage(platform::StatusImage image) override;
    void setToolTip(std::string toolTip) override;
    void setMenu(std::shared_ptr<platform::Menu> menu) override;
    std::shared_ptr<platform::Menu> menu() const override { return menu_; }
    // Pops the menu up by the icon; it returns at once and the menu closes by itself.
    void performClick() override;
    // Pops the menu up by an icon at `icon` on the screen, placed by menuPosition from the size
    // the menu has once its rows are settled for this opening.
    void popUpBy(QRect icon);
    // Where a menu of `menu`'s size opens for an icon at `icon` on a screen of `screen`: above an
    // icon in the screen's lower half, below one in its upper half, moved inside `available` (the
    // screen without its panels).
    static QPoint menuPosition(QRect icon, QSize menu, QRect screen, QRect available);

    // The views' owner (the menu bar controller) exists only after it made its item: the wiring
    // hands the item its views then, and the current menu is presented afresh with them.
    // With an environment, the menu is drawn in the system's appearance.
    void setViews(QtMenuPresenter::ViewFactory views, ui::ViewEnvironment* environment = nullptr);

    QSystemTrayIcon& tray() { return tray_; }
    const platform::StatusImage& image() const { return image_; }
    // The QMenu of the current menu; nullptr without one.
    QtMenuPresenter* presenter() const { return presenter_.get(); }
    // Goes false when the item does, for whoever keeps a plain pointer to it.
    std::weak_ptr<bool> alive() const { return alive_; }

private:
    void present();
    // Where the menu opens by `icon` at the size its rows take now; nothing without a screen.
    std::optional<QPoint> placeFor(QRect icon);
    // An open menu whose rows changed has grown or shrunk from its top: it is placed again.
    void placeAgain();
    // An open menu that the window system moved, or that was resized, off the place its size
    // gives by its icon goes back there.
    void keepByIcon();

    double width_;
    QtMenuPresenter::ViewFactory views_;
    ui::ViewEnvironment* environment_ = nullptr;
    QSystemTrayIcon tray_;
    platform::StatusImage image_;
    std::shared_ptr<platform::Menu> menu_;
    std::shared_ptr<QtMenuPresenter> presenter_;
    QRect placedBy_; // the icon the open menu was placed by; empty: placed at the pointer
    std::shared_ptr<platform::Menu> presented_; // kept as long as its presenter
    // Presenters replaced from inside their own menu's signals, with their menus: freed on the
    // loop's next turn, or with this item when the loop has no next turn.
    struct Retired {
        std::shared_ptr<platform::Menu> menu;
        std::shared_ptr<QtMenuPresenter> presenter;
    };
    std::vector<Retired> retired_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The desktop's tray as the menu bar.
class QtStatusBar final : public platform::StatusBar {
public:
    bool statusBarAvailable() override;
    std::unique_ptr<platform::StatusItem> statusItem(double width) override;

    // The newest item still in the tray; nullptr for none.
    QtStatusItem* newest() const;

private:
    struct Entry {
        std::weak_ptr<bool> alive;
        QtStatusItem* item;
    };
    mutable std::vector<Entry> entries_;
};

} // namespace velmot
