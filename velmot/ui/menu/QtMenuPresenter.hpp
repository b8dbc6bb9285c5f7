#pragma once

#include "velmot/platform/Menu.hpp"
#include "velmot/platform/TextMeasure.hpp"

#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidgetAction;

namespace velmot {

class MenuBarController;

namespace ui {
class ViewEnvironment;
}

// A menu row with its subtitle drawn under the title in a smaller secondary ink, its symbol in
// the ink of the menu's appearance. Under the mouse or chosen with the arrow keys (and enabled)
// it shows the selection.
class SubtitledRow : public QWidget {
public:
    static constexpr int kIcon = 16;
    static constexpr int kSubtitlePixels = 11;

    explicit SubtitledRow(QWidget* parent = nullptr);
    void setItem(const platform::MenuItem& item);
    bool highlighted() const;
    // Whether the row shows its check mark, drawn where an unchecked row has its symbol.
    bool checked() const { return checked_; }
    // Whether the menu's current row is this one: the arrow keys moved onto it, or off it.
    void setSelected(bool selected);
    QLabel& title() { return *title_; }
    QLabel& subtitle() { return *subtitle_; }
    // A long subtitle wraps at kWrapWidth, the header's narrowest, rather than widening the menu:
    // the hint is the row's width up to that, and the height its lines need there.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int kWrapWidth = 344;

    std::function<void()> clicked;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyInks();
    QPixmap checkMark() const;

    QLabel* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    std::string symbol_;
    bool checked_ = false;
    bool selected_ = false;
};

// A menu model drawn as a QMenu and kept in step with it: every change of the model's items
// rebuilds the QMenu's actions; showing and hiding the QMenu opens and closes the model, and a
// model that stops tracking hides the QMenu. Custom views are built once by `views` and kept.
// Main sequence only.
class QtMenuPresenter : public QObject {
public:
    using ViewFactory = std::function<QWidget*(const std::string& name, platform::Menu& menu)>;

    // With an environment the menu is drawn in the system's appearance, read each time it opens.
    QtMenuPresenter(platform::Menu& menu, ViewFactory views, ui::ViewEnvironment* environment = nullptr);
    ~QtMenuPresenter() override;

    QMenu& qmenu() { return *qmenu_; }
    platform::Menu& menu() { return menu_; }
    // The custom view built for `name`, if any.
    QWidget* view(const std::string& name) const;
    // The size the QMenu shows its current rows at, with each row's view laid out.
    QSize shownSize();
    // Gives the QMenu the look of the system's appearance now (nothing without an environment).
    void applyLook();
    // Told each time the QMenu's rows were made again from the model's (an open QMenu has then
    // taken its new height from its top).
    std::function<void()> rebuilt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the next row that acts, `direction` 1 down or -1 up, the current one; false when none.
    bool step(int direction);
    // The QMenu's row for each of the model's items, in order, as last made.
    struct Row {
        std::weak_ptr<platform::MenuItem> item;
        QPointer<QAction> action;
        bool subtitled = false;
        const platform::Menu* submenu = nullptr;
    };

    void rebuild();
    // The open QMenu's rows made the model's, keeping those that stay.
    void changeInPlace();
    void select(QAction* current);
    // The row for `item`, its action not yet in the QMenu.
    Row makeRow(const std::shared_ptr<platform::MenuItem>& item);
    QAction* addSubtitled(const std::shared_ptr<platform::MenuItem>& item);
    void apply(QAction& action, const platform::MenuItem& item);
    static QString toolTipOf(const platform::MenuItem& item);
    // A kept row shows its item as it is now.
    void update(const Row& row);
    // The item the row of `action` shows now; nothing once it is gone.
    std::shared_ptr<platform::MenuItem> itemOf(const QAction* action) const;
    // Whether `row` can show `item`: the same kind of row.
    static bool sameKind(const Row& row, const platform::MenuItem& item);

    std::vector<Row> rows_;
    // The open QMenu is changed at the end of the turn in which its model changed.
    bool changePending_ = false;

    platform::Menu& menu_;
    ViewFactory views_;
    ui::ViewEnvironment* environment_;
    std::unique_ptr<QMenu> qmenu_;
    std::map<std::string, QWidgetAction*> customActions_;
    std::map<const platform::Menu*, std::unique_ptr<QtMenuPresenter>> submenus_;
    platform::Subscription changes_;
    platform::Subscription tracking_;
};

// The controller's custom views: the header and the Mic Check meter.
QtMenuPresenter::ViewFactory menuBarViews(MenuBarController& controller, const platform::TextMeasure& measure);
// The controller's menu with its header view and the Mic Check meter.
std::unique_ptr<QtMenuPresenter> presentMenuBar(
    MenuBarController& controller, const platform::TextMeasure& measure, ui::ViewEnvironment* environment = nullptr);

} // namespace velmot
