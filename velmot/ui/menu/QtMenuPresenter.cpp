#include "velmot/ui/menu/QtMenuPresenter.hpp"

#include "velmot/ui/menu/MenuHeaderView.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidgetAction>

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
    , icon_(new QLabel(this))
    , title_(new QLabel(this))
    , subtitle_(new QLabel(this))
{
    setMouseTracking(true);
    icon_->setFixedSize(kIcon, kIcon);
    QFont small = font();
    small.setPixelSize(kSubtitlePixels);
    subtitle_->setFont(small);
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
    return QObject::eventFilter(watched, event);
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
    action.setText(QString::fromStdString(item.title()));
    action.setVisible(!item.hidden());
    action.setEnabled(item.enabled());
    action.setCheckable(item.checked());
    action.setChecked(item.checked());
    action.setIcon(!item.symbol().empty() && ui::hasSymbol(item.symbol())
            ? ui::symbolIcon(item.symbol(), 16, Studio::color(Studio::textPrimary, *qmenu_))
            : QIcon());
    action.setIconText(QString::fromStdString(item.symbolDescription()));
    auto tip = item.subtitle() ? item.subtitle() : item.toolTip();
    action.setToolTip(tip ? QString::fromStdString(*tip) : QString());
}

bool QtMenuPresenter::sameRows() const
{
    const auto& items = menu_.items();
    if (rows_.size() != items.size())
        return false;
    for (size_t i = 0; i < items.size(); ++i)
        if (rows_[i].item.lock() != items[i] || !rows_[i].action || rows_[i].submenu != items[i]->submenu().get()
            || rows_[i].subtitled != (items[i]->subtitle() && !items[i]->submenu()))
            return false;
    return true;
}

void QtMenuPresenter::rebuild()
{
    // An open menu whose rows stay the same rows is changed in place: taking its rows away and
    // making them again under the person's eyes closes it on some desktops.
    if (qmenu_->isVisible() && sameRows()) {
        for (const auto& row : rows_) {
            auto item = row.item.lock();
            if (item->isSeparator() || !item->customView().empty()) {
                row.action->setVisible(!item->hidden());
                continue;
            }
            apply(*row.action, *item);
            if (row.subtitled)
                if (auto* view = dynamic_cast<SubtitledRow*>(static_cast<QWidgetAction*>(row.action.data())->defaultWidget()))
                    view->setItem(*item);
        }
        if (rebuilt)
            rebuilt();
        return;
    }
    // Actions parented to the QMenu go with clear(); the custom ones belong to the presenter.
    qmenu_->clear();
    rows_.clear();
    for (const auto& item : menu_.items()) {
        if (item->isSeparator()) {
            auto* separator = qmenu_->addSeparator();
            separator->setVisible(!item->hidden());
            rows_.push_back({ item, separator, false, nullptr });
            continue;
        }
        if (!item->customView().empty()) {
            auto& action = customActions_[item->customView()];
            if (!action) {
                action = new QWidgetAction(this);
                if (QWidget* view = views_ ? views_(item->customView(), menu_) : nullptr)
                    action->setDefaultWidget(view);
            }
            action->setVisible(!item->hidden());
            action->setText(QString::fromStdString(item->title()));
            qmenu_->addAction(action);
            rows_.push_back({ item, action, false, nullptr });
            continue;
        }
        std::weak_ptr<platform::MenuItem> weak = item;
        if (item->subtitle() && !item->submenu()) {
            rows_.push_back({ item, addSubtitled(item), true, nullptr });
            continue;
        }
        auto* action = qmenu_->addAction(QString());
        apply(*action, *item);
        rows_.push_back({ item, action, false, item->submenu().get() });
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
        QObject::connect(action, &QAction::triggered, this, [weak] {
            if (auto chosen = weak.lock())
                chosen->perform();
        });
    }
    if (rebuilt)
        rebuilt();
}

// A row with a subtitle is a view of its own (QMenu draws one line per action); a click on it, or
// the keyboard's choice, is the item's choice.
QAction* QtMenuPresenter::addSubtitled(const std::shared_ptr<platform::MenuItem>& item)
{
    auto* action = new QWidgetAction(qmenu_.get());
    auto* row = new SubtitledRow;
    row->setItem(*item);
    action->setDefaultWidget(row);
    action->setText(QString::fromStdString(item->title()));
    action->setEnabled(item->enabled());
    action->setVisible(!item->hidden());
    action->setCheckable(item->checked());
    action->setChecked(item->checked());
    if (!item->symbolDescription().empty())
        action->setIconText(QString::fromStdString(item->symbolDescription()));
    std::weak_ptr<platform::MenuItem> weak = item;
    auto choose = [this, weak] {
        if (auto chosen = weak.lock())
            menu_.choose(*chosen);
    };
    row->clicked = choose;
    QObject::connect(action, &QAction::triggered, this, choose);
    qmenu_->addAction(action);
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
