#include "velmot/ui/menu/QtMenuPresenter.hpp"

#include "velmot/ui/menu/MenuHeaderView.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <utility>

namespace velmot {

namespace {

    // Keeps the Mic Check meter's widget in step with the controller's meter; it goes with the view.
    class MeterLink : public QObject {
    public:
        MeterLink(SoundCheckMeter& meter, ui::SoundCheckView& view)
            : QObject(&view)
        {
            changes_ = meter.onChange([this, &meter, &view] {
                if (meter.resets() != resets_) {
                    resets_ = meter.resets();
                    view.reset();
                }
                view.caption(0).setText(QString::fromStdString(meter.label()));
                if (meter.readings() != readings_) {
                    readings_ = meter.readings();
                    view.setLevel(meter.level(), 0);
                }
            });
            view.caption(0).setText(QString::fromStdString(meter.label()));
        }

    private:
        platform::Subscription changes_;
        int resets_ = 0;
        int readings_ = 0;
    };

} // namespace

SubtitledRow::SubtitledRow(QWidget* parent)
    : QWidget(parent)
    , icon_(new ui::PlainLabel(this))
    , title_(new ui::PlainLabel(this))
    , subtitle_(new ui::PlainLabel(this))
{
    setMouseTracking(true);
    icon_->setFixedSize(kIcon, kIcon);
    QFont small = font();
    small.setPixelSize(kSubtitlePixels);
    subtitle_->setFont(small);
    subtitle_->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 16, 4);
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

void SubtitledRow::setItem(const platform::MenuItem& item)
{
    symbol_ = ui::hasSymbol(item.symbol()) ? item.symbol() : std::string();
    checked_ = item.checked();
    title_->setText(QString::fromStdString(item.title()));
    subtitle_->setText(QString::fromStdString(item.subtitle().value_or(std::string())));
    setEnabled(item.enabled());
    setAccessibleName(title_->text());
    setAccessibleDescription(subtitle_->text());
    applyInks();
}

QSize SubtitledRow::sizeHint() const
{
    auto margins = layout()->contentsMargins();
    int around = margins.left() + kIcon + layout()->spacing() + margins.right();
    QFontMetrics small(subtitle_->font());
    int subtitle = small.boundingRect(QRect(), Qt::TextSingleLine, subtitle_->text()).width() + 1;
    int title = title_->sizeHint().width();
    int width = around + std::max(title, std::min(subtitle, kWrapWidth - around));
    return { width, layout()->heightForWidth(width) };
}

QSize SubtitledRow::minimumSizeHint() const { return sizeHint(); }

bool SubtitledRow::highlighted() const { return selected_ && isEnabled(); }

void SubtitledRow::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    applyInks();
    update();
}

void SubtitledRow::applyInks()
{
    auto appearance = Studio::appearanceOf(*this);
    QColor title = highlighted() ? palette().color(QPalette::HighlightedText)
        : isEnabled()            ? Studio::qcolor(Studio::textPrimary.resolve(appearance))
                                 : Studio::qcolor(Studio::textSecondary.resolve(appearance));
    QColor subtitle = highlighted() ? title : Studio::qcolor(Studio::textSecondary.resolve(appearance));
    auto ink = [](QLabel& label, const QColor& color) {
        QPalette palette = label.palette();
        palette.setColor(QPalette::WindowText, color);
        label.setPalette(palette);
    };
    ink(*title_, title);
    ink(*subtitle_, subtitle);
    if (checked_)
        icon_->setPixmap(checkMark());
    else
        icon_->setPixmap(symbol_.empty() ? QPixmap() : ui::symbolIcon(symbol_, kIcon, title).pixmap(kIcon, kIcon));
}

// The check box the menu's style draws for a checked row of its own, at the size it draws it there.
QPixmap SubtitledRow::checkMark() const
{
    constexpr int kBox = 14;
    QPixmap pixmap(kIcon * devicePixelRatio(), kIcon * devicePixelRatio());
    pixmap.setDevicePixelRatio(devicePixelRatio());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QStyleOptionButton box;
    box.initFrom(this);
    box.state = QStyle::State_On | (isEnabled() ? QStyle::State_Enabled : QStyle::State_None);
    box.rect = QRect((kIcon - kBox) / 2, (kIcon - kBox) / 2, kBox, kBox);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
    return pixmap;
}

void SubtitledRow::enterEvent(QEnterEvent* event)
{
    setSelected(true);
    QWidget::enterEvent(event);
}

void SubtitledRow::leaveEvent(QEvent* event)
{
    setSelected(false);
    QWidget::leaveEvent(event);
}

void SubtitledRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()) && clicked)
        clicked();
}

void SubtitledRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        applyInks();
    QWidget::changeEvent(event);
}

void SubtitledRow::paintEvent(QPaintEvent*)
{
    if (!highlighted())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 4, 4);
}

QtMenuPresenter::QtMenuPresenter(platform::Menu& menu, ViewFactory views, ui::ViewEnvironment* environment)
    : menu_(menu)
    , views_(std::move(views))
    , environment_(environment)
    , qmenu_(std::make_unique<QMenu>())
{
    qmenu_->setToolTipsVisible(true);
    applyLook();
    QObject::connect(qmenu_.get(), &QMenu::aboutToShow, this, [this] {
        applyLook();
        menu_.open();
    });
    QObject::connect(qmenu_.get(), &QMenu::aboutToHide, this, [this] {
        select(nullptr);
        menu_.close();
    });
    // The QMenu draws the current row of its own actions; a row with a subtitle is a view, which
    // draws the selection itself when the arrow keys (or the mouse) make it current.
    QObject::connect(qmenu_.get(), &QMenu::hovered, this, [this](QAction* current) { select(current); });
    changes_ = menu_.onChange([this] { rebuild(); });
    tracking_ = menu_.onTracking([this] {
        if (!menu_.isOpen() && qmenu_->isVisible())
            qmenu_->hide();
    });
    // Symbols are drawn in the ink of the menu's appearance: light or dark, drawn again on a change.
    qmenu_->installEventFilter(this);
    rebuild();
}

bool QtMenuPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qmenu_.get() && event->type() == QEvent::PaletteChange)
        rebuild();
    if (watched == qmenu_.get() && event->type() == QEvent::KeyPress) {
        auto key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && step(key == Qt::Key_Down ? 1 : -1))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// The arrow keys go from row to row that acts, round the ends, past the separators and the views
// that only show something (the header, the meter), which Return would only close the menu on.
bool QtMenuPresenter::step(int direction)
{
    auto acts = [this](QAction* action) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
            return false;
        for (const auto& [name, custom] : customActions_)
            if (custom == action)
                return false;
        return true;
    };
    auto actions = qmenu_->actions();
    auto count = actions.size();
    if (count == 0)
        return false;
    auto at = actions.indexOf(qmenu_->activeAction());
    for (qsizetype moved = 1; moved <= count; ++moved) {
        qsizetype index = at < 0 ? (direction > 0 ? moved - 1 : count - moved) : ((at + direction * moved) % count + count) % count;
        if (acts(actions[index])) {
            qmenu_->setActiveAction(actions[index]);
            return true;
        }
    }
    return false;
}

QtMenuPresenter::~QtMenuPresenter()
{
    // The custom actions (and their views) go before the menu that shows them.
    qmenu_->clear();
    for (auto& [name, action] : customActions_)
        delete action;
}

QWidget* QtMenuPresenter::view(const std::string& name) const
{
    auto found = customActions_.find(name);
    return found == customActions_.end() ? nullptr : found->second->defaultWidget();
}

void QtMenuPresenter::applyLook()
{
    if (!environment_)
        return;
    // The system may have turned light or dark since the menu last opened.
    environment_->refresh();
    auto palette = ui::studioPalette(environment_->appearance(), environment_->theme());
    if (palette != qmenu_->palette())
        qmenu_->setPalette(palette);
}

void QtMenuPresenter::select(QAction* current)
{
    for (auto* action : qmenu_->actions())
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action))
            if (auto* row = dynamic_cast<SubtitledRow*>(widgetAction->defaultWidget()))
                row->setSelected(action == current);
}

QSize QtMenuPresenter::shownSize()
{
    // A row's view is sized by its layout only once polished; the QMenu measures its rows again
    // after any change of them.
    qmenu_->ensurePolished();
    for (auto* action : qmenu_->actions())
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action); widgetAction && widgetAction->defaultWidget()) {
            auto* view = widgetAction->defaultWidget();
            view->ensurePolished();
            if (view->layout())
                view->layout()->activate();
        }
    qmenu_->adjustSize();
    return qmenu_->sizeHint();
}

// How an action shows `item`: the fields a change of the item may touch.
void QtMenuPresenter::apply(QAction& action, const platform::MenuItem& item)
{
    action.setText(ui::plainTitle(QString::fromStdString(item.title())));
    action.setVisible(!item.hidden());
    action.setEnabled(item.enabled());
    action.setCheckable(item.checked());
    action.setChecked(item.checked());
    action.setIcon(!item.symbol().empty() && ui::hasSymbol(item.symbol())
            ? ui::symbolIcon(item.symbol(), 16, Studio::color(Studio::textPrimary, *qmenu_))
            : QIcon());
    action.setIconText(QString::fromStdString(item.symbolDescription()));
    action.setToolTip(toolTipOf(item));
}

// A row's tip: its subtitle, else its own tip, shown as written whatever it holds.
QString QtMenuPresenter::toolTipOf(const platform::MenuItem& item)
{
    auto tip = item.subtitle() ? item.subtitle() : item.toolTip();
    return tip ? ui::plainToolTip(QString::fromStdString(*tip)) : QString();
}

bool QtMenuPresenter::sameKind(const Row& row, const platform::MenuItem& item)
{
    return row.action && row.submenu == item.submenu().get() && row.subtitled == (item.subtitle() && !item.submenu());
}

void QtMenuPresenter::update(const Row& row)
{
    auto item = row.item.lock();
    if (item->isSeparator() || !item->customView().empty()) {
        row.action->setVisible(!item->hidden());
        return;
    }
    apply(*row.action, *item);
    if (row.subtitled)
        if (auto* view = dynamic_cast<SubtitledRow*>(static_cast<QWidgetAction*>(row.action.data())->defaultWidget()))
            view->setItem(*item);
}

QtMenuPresenter::Row QtMenuPresenter::makeRow(const std::shared_ptr<platform::MenuItem>& item)
{
    if (item->isSeparator()) {
        auto* separator = new QAction(qmenu_.get());
        separator->setSeparator(true);
        separator->setVisible(!item->hidden());
        return { item, separator, false, nullptr };
    }
    if (!item->customView().empty()) {
        auto& action = customActions_[item->customView()];
        if (!action) {
            action = new QWidgetAction(this);
            if (QWidget* view = views_ ? views_(item->customView(), menu_) : nullptr)
                action->setDefaultWidget(view);
        }
        action->setVisible(!item->hidden());
        action->setText(ui::plainTitle(QString::fromStdString(item->title())));
        return { item, action, false, nullptr };
    }
    if (item->subtitle() && !item->submenu())
        return { item, addSubtitled(item), true, nullptr };
    auto* action = new QAction(qmenu_.get());
    apply(*action, *item);
    const auto& key = item->keyEquivalent();
    if (!key.key.empty())
        action->setShortcut(QKeySequence(QString::fromStdString(
            (key.modifiers == platform::MenuItem::KeyModifier::command ? "Ctrl+" : "") + key.key)));
    if (const auto& submenu = item->submenu()) {
        auto& presenter = submenus_[submenu.get()];
        if (!presenter)
            presenter = std::make_unique<QtMenuPresenter>(*submenu, views_, environment_);
        action->setMenu(&presenter->qmenu());
    }
    QObject::connect(action, &QAction::triggered, this, [this, action] {
        if (auto chosen = itemOf(action))
            chosen->perform();
    });
    return { item, action, false, item->submenu().get() };
}

void QtMenuPresenter::rebuild()
{
    // An open menu keeps the rows that stay, changed in place, and gains or loses only the rows
    // that come or go: taking every row away and making them again under the person's eyes closes
    // it on some desktops.
    // A change made of several steps (rows taken away, then made anew) is shown once, at the end
    // of the turn, so that no row is lost in between.
    if (qmenu_->isVisible()) {
        if (!std::exchange(changePending_, true))
            QTimer::singleShot(0, this, [this] {
                changePending_ = false;
                if (!qmenu_->isVisible()) {
                    rebuild();
                    return;
                }
                changeInPlace();
                if (rebuilt)
                    rebuilt();
            });
        return;
    }
    // Actions parented to the QMenu go with clear(); the custom ones belong to the presenter.
    qmenu_->clear();
    rows_.clear();
    for (const auto& item : menu_.items()) {
        rows_.push_back(makeRow(item));
        qmenu_->addAction(rows_.back().action);
    }
    if (rebuilt)
        rebuilt();
}

void QtMenuPresenter::changeInPlace()
{
    std::vector<Row> old = std::move(rows_);
    rows_.clear();
    // A row stays for its item, or for an item made again in its likeness (the problem rows are
    // made anew at every refresh).
    auto keep = [&](const std::shared_ptr<platform::MenuItem>& item, auto same) {
        auto kept = std::find_if(old.begin(), old.end(), [&](const Row& row) { return sameKind(row, *item) && same(row); });
        if (kept == old.end())
            return false;
        rows_.push_back(*kept);
        rows_.back().item = item;
        kept->action = nullptr;
        update(rows_.back());
        return true;
    };
    const auto& items = menu_.items();
    for (const auto& item : items) {
        if (!keep(item, [&](const Row& row) { return row.item.lock() == item; })
            && !keep(item, [&](const Row& row) {
                   auto was = row.item.lock();
                   bool stays = was && std::find(items.begin(), items.end(), was) != items.end();
                   return !stays && row.action->text() == ui::plainTitle(QString::fromStdString(item->title()))
                       && row.action->isSeparator() == item->isSeparator();
               }))
            rows_.push_back(makeRow(item));
    }
    for (const auto& gone : old) {
        if (!gone.action || std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) { return row.action == gone.action; }))
            continue;
        qmenu_->removeAction(gone.action);
        if (gone.action->parent() == qmenu_.get())
            gone.action->deleteLater();
    }
    // The new rows go in before the row that follows them; rows that stay are not moved.
    QAction* before = nullptr;
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
        if (!qmenu_->actions().contains(row->action.data()))
            qmenu_->insertAction(before, row->action);
        before = row->action;
    }
    QList<QAction*> order;
    for (const auto& row : rows_)
        order.push_back(row.action);
    if (qmenu_->actions() != order)
        for (auto* action : order)
            qmenu_->addAction(action); // moves it to the end, in the model's order
}

std::shared_ptr<platform::MenuItem> QtMenuPresenter::itemOf(const QAction* action) const
{
    for (const auto& row : rows_)
        if (row.action == action)
            return row.item.lock();
    return nullptr;
}

// A row with a subtitle is a view of its own (QMenu draws one line per action); a click on it, or
// the keyboard's choice, is the item's choice.
QAction* QtMenuPresenter::addSubtitled(const std::shared_ptr<platform::MenuItem>& item)
{
    auto* action = new QWidgetAction(qmenu_.get());
    auto* row = new SubtitledRow;
    row->setItem(*item);
    action->setDefaultWidget(row);
    action->setText(ui::plainTitle(QString::fromStdString(item->title())));
    action->setEnabled(item->enabled());
    action->setVisible(!item->hidden());
    action->setCheckable(item->checked());
    action->setChecked(item->checked());
    if (!item->symbolDescription().empty())
        action->setIconText(QString::fromStdString(item->symbolDescription()));
    action->setToolTip(toolTipOf(*item));
    auto choose = [this, action] {
        if (auto chosen = itemOf(action))
            menu_.choose(*chosen);
    };
    row->clicked = choose;
    QObject::connect(action, &QAction::triggered, this, choose);
    return action;
}

QtMenuPresenter::ViewFactory menuBarViews(MenuBarController& controller, const platform::TextMeasure& measure)
{
    return [&controller, &measure](const std::string& name, platform::Menu& menu) -> QWidget* {
        if (name == "header") {
            auto* view = new MenuHeaderView(controller.header(), measure);
            view->deliver = [&menu](const std::function<void()>& event) { menu.deliverViewEvent(event); };
            return view;
        }
        if (name == "soundCheck") {
            auto* view = new ui::SoundCheckView(1);
            new MeterLink(controller.meter(), *view);
            return view;
        }
        return nullptr;
    };
}

std::unique_ptr<QtMenuPresenter> presentMenuBar(
    MenuBarController& controller, const platform::TextMeasure& measure, ui::ViewEnvironment* environment)
{
    return std::make_unique<QtMenuPresenter>(controller.menu(), menuBarViews(controller, measure), environment);
}

} // namespace velmot
