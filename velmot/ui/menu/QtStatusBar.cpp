#include "velmot/ui/menu/QtStatusBar.hpp"

#include "velmot/ui/menu/BrandMark.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <array>

namespace velmot {

namespace {

    // The glyph drawing named by a status image ("glyph.listening"); idle for any other name.
    BrandMark::State glyphState(std::string_view name)
    {
        constexpr std::array<std::pair<std::string_view, BrandMark::State>, 6> names { {
            { "glyph.idle", BrandMark::State::idle },
            { "glyph.listening", BrandMark::State::listening },
            { "glyph.handsFree", BrandMark::State::handsFree },
            { "glyph.transcribing", BrandMark::State::transcribing },
            { "glyph.loading", BrandMark::State::loading },
            { "glyph.attention", BrandMark::State::attention },
        } };
        for (const auto& [known, state] : names)
            if (known == name)
                return state;
        return BrandMark::State::idle;
    }

    // Calls `changed` after each move or resize of the watched widget; it goes with the widget.
    class GeometryWatch final : public QObject {
    public:
        GeometryWatch(QWidget& watched, std::function<void()> changed)
            : QObject(&watched)
            , changed_(std::move(changed))
        {
            watched.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                changed_();
            return false;
        }

    private:
        std::function<void()> changed_;
    };

} // namespace

QtStatusItem::QtStatusItem(double width, QtMenuPresenter::ViewFactory views)
    : width_(width)
    , views_(std::move(views))
{
    QObject::connect(&tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            performClick();
    });
    setImage({ "glyph.idle", width, 18, {}, true });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_.show();
}

QtStatusItem::~QtStatusItem()
{
    tray_.setContextMenu(nullptr);
    tray_.hide();
}

void QtStatusItem::setImage(platform::StatusImage image)
{
    image_ = std::move(image);
    tray_.setIcon(BrandMark::glyphImage(glyphState(image_.name)).icon);
}

void QtStatusItem::setToolTip(std::string toolTip)
{
    tray_.setToolTip(ui::plainToolTip(QString::fromStdString(toolTip)));
}

void QtStatusItem::setMenu(std::shared_ptr<platform::Menu> menu)
{
    menu_ = std::move(menu);
    present();
}

void QtStatusItem::setViews(QtMenuPresenter::ViewFactory views, ui::ViewEnvironment* environment)
{
    views_ = std::move(views);
    environment_ = environment;
    present();
}

void QtStatusItem::present()
{
    // A menu may be handed back from inside the closing of the one it replaces: that presenter
    // and its QMenu go on the next turn of the loop, not under their own signal. The timer holds
    // no menu itself: a timer still pending when the application ends is dropped under Qt's own
    // event lock, where destroying a widget would wait on that lock for ever.
    tray_.setContextMenu(nullptr);
    if (presenter_) {
        retired_.push_back({ std::move(presented_), std::move(presenter_) });
        QTimer::singleShot(0, &tray_, [this] { retired_.clear(); });
    }
    presenter_.reset();
    presented_.reset();
    if (!menu_)
        return;
    presented_ = menu_;
    presenter_ = std::make_shared<QtMenuPresenter>(*menu_, views_, environment_);
    presenter_->rebuilt = [this, presenter = presenter_.get()] {
        if (presenter_.get() == presenter)
            placeAgain();
    };
    // The window system may report a place or size it had before the menu was placed again for
    // new rows, and Qt then keeps that top as it resizes the menu: it goes back by its icon.
    new GeometryWatch(presenter_->qmenu(), [this, presenter = presenter_.get()] {
        if (presenter_.get() == presenter)
            keepByIcon();
    });
    tray_.setContextMenu(&presenter_->qmenu());
}

void QtStatusItem::performClick()
{
    QRect icon = tray_.geometry();
    if (!icon.isValid()) {
        placedBy_ = QRect();
        if (presenter_)
            presenter_->qmenu().popup(QCursor::pos());
        return;
    }
    popUpBy(icon);
}

void QtStatusItem::popUpBy(QRect icon)
{
    if (!presenter_)
        return;
    auto& menu = presenter_->qmenu();
    placedBy_ = icon;
    if (!QGuiApplication::screenAt(icon.center()) && !QGuiApplication::primaryScreen()) {
        menu.popup(icon.bottomLeft());
        return;
    }
    // The menu settles its rows as it opens: it is placed from the size it has then, not from
    // the one it had before.
    auto& model = presenter_->menu();
    presenter_->applyLook();
    model.open();
    menu.popup(placeFor(icon).value_or(icon.bottomLeft()));
    if (!menu.isVisible())
        model.close();
}

std::optional<QPoint> QtStatusItem::placeFor(QRect icon)
{
    auto* screen = QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    QSize size = presenter_->shownSize();
    return menuPosition(icon, size, screen->geometry(), screen->availableGeometry());
}

void QtStatusItem::placeAgain()
{
    auto& menu = presenter_->qmenu();
    if (!menu.isVisible() || !placedBy_.isValid())
        return;
    if (auto at = placeFor(placedBy_); at && *at != menu.pos())
        menu.move(*at);
}

void QtStatusItem::keepByIcon()
{
    auto& menu = presenter_->qmenu();
    if (!menu.isVisible() || !placedBy_.isValid())
        return;
    auto* screen = QGuiApplication::screenAt(placedBy_.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (auto at = menuPosition(placedBy_, menu.size(), screen->geometry(), screen->availableGeometry()); at != menu.pos())
        menu.move(at);
}

QPoint QtStatusItem::menuPosition(QRect icon, QSize menu, QRect screen, QRect available)
{
    bool lower = icon.center().y() > screen.center().y();
    int y = lower ? icon.top() - menu.height() : icon.bottom() + 1;
    // Inside the available area; a menu larger than it keeps its top-left corner in view.
    auto within = [](int at, int size, int from, int length) {
        return std::max(from, std::min(at, from + length - size));
    };
    return { within(icon.left(), menu.width(), available.left(), available.width()),
        within(y, menu.height(), available.top(), available.height()) };
}

bool QtStatusBar::statusBarAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<platform::StatusItem> QtStatusBar::statusItem(double width)
{
    if (!statusBarAvailable())
        return nullptr;
    auto item = std::make_unique<QtStatusItem>(width);
    entries_.push_back({ item->alive(), item.get() });
    return item;
}

QtStatusItem* QtStatusBar::newest() const
{
    std::erase_if(entries_, [](const Entry& entry) { return entry.alive.expired(); });
    return entries_.empty() ? nullptr : entries_.back().item;
}

} // namespace velmot
