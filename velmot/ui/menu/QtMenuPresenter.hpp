#pragma once

#include "velmot/platform/Menu.hpp"
#include "velmot/platform/TextMeasure.hpp"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QWidgetAction;

namespace velmot {

class MenuBarController;

// A menu model drawn as a QMenu and kept in step with it: every change of the model's items
// rebuilds the QMenu's actions; showing and hiding the QMenu opens and closes the model, and a
// model that stops tracking hides the QMenu. Custom views are built once by `views` and kept.
// Main sequence only.
class QtMenuPresenter : public QObject {
public:
    using ViewFactory = std::function<QWidget*(const std::string& name, platform::Menu& menu)>;

    QtMenuPresenter(platform::Menu& menu, ViewFactory views);
    ~QtMenuPresenter() override;

    QMenu& qmenu() { return *qmenu_; }
    platform::Menu& menu() { return menu_; }
    // The custom view built for `name`, if any.
    QWidget* view(const std::string& name) const;

private:
    void rebuild();

    platform::Menu& menu_;
    ViewFactory views_;
    std::unique_ptr<QMenu> qmenu_;
    std::map<std::string, QWidgetAction*> customActions_;
    std::map<const platform::Menu*, std::unique_ptr<QtMenuPresenter>> submenus_;
    platform::Subscription changes_;
    platform::Subscription tracking_;
};

// The controller's custom views: the header and the Mic Check meter.
QtMenuPresenter::ViewFactory menuBarViews(MenuBarController& controller, const platform::TextMeasure& measure);
// The controller's menu with its header view and the Mic Check meter.
std::unique_ptr<QtMenuPresenter> presentMenuBar(MenuBarController& controller, const platform::TextMeasure& measure);

} // namespace velmot
