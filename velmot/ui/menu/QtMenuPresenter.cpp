#include "velmot/ui/menu/QtMenuPresenter.hpp"

#include "velmot/ui/menu/MenuHeaderView.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QKeySequence>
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

QtMenuPresenter::QtMenuPresenter(platform::Menu& menu, ViewFactory views)
    : menu_(menu)
    , views_(std::move(views))
    , qmenu_(std::make_unique<QMenu>())
{
    qmenu_->setToolTipsVisible(true);
    QObject::connect(qmenu_.get(), &QMenu::aboutToShow, this, [this] { menu_.open(); });
    QObject::connect(qmenu_.get(), &QMenu::aboutToHide, this, [this] { menu_.close(); });
    changes_ = menu_.onChange([this] { rebuild(); });
    tracking_ = menu_.onTracking([this] {
        if (!menu_.isOpen() && qmenu_->isVisible())
            qmenu_->hide();
    });
    rebuild();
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

void QtMenuPresenter::rebuild()
{
    // Actions parented to the QMenu go with clear(); the custom ones belong to the presenter.
    qmenu_->clear();
    for (const auto& item : menu_.items()) {
        if (item->isSeparator()) {
            qmenu_->addSeparator()->setVisible(!item->hidden());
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
            continue;
        }
        auto* action = qmenu_->addAction(QString::fromStdString(item->title()));
        action->setVisible(!item->hidden());
        action->setEnabled(item->enabled());
        if (item->checked()) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (!item->symbol().empty() && ui::hasSymbol(item->symbol()))
            action->setIcon(ui::symbolIcon(item->symbol(), 16, Studio::qcolor(Studio::textPrimary.light)));
        if (!item->symbolDescription().empty())
            action->setIconText(QString::fromStdString(item->symbolDescription()));
        if (auto tip = item->subtitle() ? item->subtitle() : item->toolTip())
            action->setToolTip(QString::fromStdString(*tip));
        const auto& key = item->keyEquivalent();
        if (!key.key.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(
                (key.modifiers == platform::MenuItem::KeyModifier::command ? "Ctrl+" : "") + key.key)));
        if (const auto& submenu = item->submenu()) {
            auto& presenter = submenus_[submenu.get()];
            if (!presenter)
                presenter = std::make_unique<QtMenuPresenter>(*submenu, views_);
            action->setMenu(&presenter->qmenu());
        }
        std::weak_ptr<platform::MenuItem> weak = item;
        QObject::connect(action, &QAction::triggered, this, [weak] {
            if (auto chosen = weak.lock())
                chosen->perform();
        });
    }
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

std::unique_ptr<QtMenuPresenter> presentMenuBar(MenuBarController& controller, const platform::TextMeasure& measure)
{
    return std::make_unique<QtMenuPresenter>(controller.menu(), menuBarViews(controller, measure));
}

} // namespace velmot
