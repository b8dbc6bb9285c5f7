/*
 * Runs the settings window: builds it on first use, gives each pane a tab, sizes the window to the
 * chosen pane, and stores the last pane and the frame. A click on a tab goes through didSelect()
 * to selected(), which stores the pane and tells the navigation, and then to fit(), which reads
 * the pane's size hint. The frame is kept in screen coordinates whose y grows upwards, with the
 * window manager's decoration counted in. setFrame() turns it into Qt geometry, and placed() reads
 * the person's moves back. prepare() builds the window, so it comes before anything that needs
 * one.
 */
#include "velmot/ui/settings/HubWindowController.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/platform/WindowManager.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/MenuShortcuts.hpp"
#include "velmot/ui/view/TextFocus.hpp"
#include "velmot/ui/view/ScreenSpace.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmot::ui {

namespace {

    // A pane given as a plain widget still asks for its size through sizeHint(); the stack keeps
    // it at the size the window fitted.
    class PaneStack : public QStackedWidget {
    public:
        // QStackedWidget's own hint is the largest of all its pages; this one follows the current
        // page, so a short pane is not held at the height of a tall one.
        QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    };

    // Runs `action` on the widget that has the keyboard focus (a field's undo, copy, ...).
    std::function<void()> onFocusWidget(const char* slot)
    {
        // The focus is looked up when the command runs, not when the menu is built. The slot is
        // found by name, so a widget that has no such slot is left as it is.
        return [slot] {
            if (auto* focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot);
        };
    }

    std::shared_ptr<platform::MenuItem> item(std::string title, std::string key, std::function<void()> action)
    {
        auto made = std::make_shared<platform::MenuItem>(std::move(title));
        made->setKeyEquivalent({ std::move(key), platform::MenuItem::KeyModifier::command });
        made->setAction(std::move(action));
        return made;
    }

} // namespace

// --- SettingsTabs --------------------------------------------------------------------------------

SettingsTabs::SettingsTabs(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("toolbar"));
    bar_ = new QHBoxLayout(bar);
    bar_->setContentsMargins(8, 4, 8, 4);
    bar_->setSpacing(2);
    bar_->addStretch(1);
    bar_->addStretch(1);
    column->addWidget(bar);
    stack_ = new PaneStack;
    column->addWidget(stack_, 1);
}

void SettingsTabs::addTab(HubPane pane, QWidget* content)
{
    auto* button = new QToolButton;
    auto name = qtext(hubPaneName(pane));
    button->setText(name);
    button->setObjectName(name);
    setSymbolIcon(*button, std::string(hubPaneSymbol(pane)), 18);
    button->setIconSize({ 22, 22 });
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFont(platform::qfont({ 11 }));
    // One index serves buttons_, panes_ and the stack: each call adds one entry to all three, in
    // the same order. The click handler keeps this number, so removing or reordering tabs would
    // need new handlers.
    int index = static_cast<int>(panes_.size());
    // The tabs are no exclusive button group: Qt would let Tab reach only the checked one. As in a
    // toolbar with full keyboard access, Tab reaches every tab and Space chooses it.
    buttons_.push_back(button);
    // This listens to clicked and not toggled: setChecked() in didSelect() emits only toggled, so
    // updating the buttons does not start another selection.
    QObject::connect(button, &QToolButton::clicked, this, [this, index] { setSelectedIndex(index); });
    // Place 0 holds the first stretch, so tab 0 goes in at place 1 and tab 2 at place 3. The
    // second stretch stays last, which keeps the row centred.
    bar_->insertWidget(index + 1, button);
    // Tab walks the tabs from left to right before the pane, not each tab and then its own pane.
    if (index > 0)
        QWidget::setTabOrder(tabButton(index - 1), button);
    panes_.push_back(pane);
    stack_->addWidget(content);
    if (selected_ < 0) {
        // As the system's tab controller does, the first tab starts out chosen.
        selected_ = 0;
        // Neither onSelect nor fit is called for this first choice; makeWindow() sets them only
        // after all the tabs are in.
        button->setChecked(true);
    }
}

std::vector<SettingsTabs::Item> SettingsTabs::items() const
{
    std::vector<Item> list;
    for (size_t index = 0; index < panes_.size(); ++index) {
        auto* button = buttons_[index];
        std::string name(hubPaneName(panes_[index]));
        list.push_back({ name, button->text().toStdString(), !button->icon().isNull() });
    }
    return list;
}

int SettingsTabs::count() const { return static_cast<int>(panes_.size()); }

QToolButton* SettingsTabs::tabButton(int index) const { return index >= 0 && index < count() ? buttons_[static_cast<size_t>(index)] : nullptr; }

QWidget* SettingsTabs::selectedPane() const
{
    if (selected_ < 0 || selected_ >= count())
        return nullptr;
    return stack_->widget(selected_);
}

void SettingsTabs::setSelectedIndex(int index)
{
    // A click on a checkable button has already toggled it, so clicking the chosen tab would leave
    // it unchecked; it is checked again here. An index out of range leaves the selection as it
    // was.
    if (index < 0 || index >= count() || index == selected_) {
        if (auto* button = tabButton(selected_))
            button->setChecked(true);
        return;
    }
    didSelect(index);
}

void SettingsTabs::select(HubPane pane)
{
    for (int index = 0; index < count(); ++index)
        if (hubPaneName(panes_[static_cast<size_t>(index)]) == hubPaneName(pane)) {
            setSelectedIndex(index);
            return;
        }
}

// The order matters. The stack changes page first, so that the old pane is hidden when the
// keyboard focus is looked at. onSelect comes before fit, since it tells the navigation, which can
// have a pane's content built again and so change the size that fit() reads.
void SettingsTabs::didSelect(int index)
{
    selected_ = index;
    for (int other = 0; other < count(); ++other)
        tabButton(other)->setChecked(other == index);
    stack_->setCurrentIndex(index);
    auto pane = panes_[static_cast<size_t>(index)];
    if (auto* top = window())
        top->setWindowTitle(qtext(hubPaneName(pane)));
    onSelect(pane);
    fit();
    keepKeyboardOnChosen();
}

void SettingsTabs::keepKeyboardOnChosen()
{
    auto* chosen = tabButton(selected_);
    auto* top = window();
    if (!chosen || !top)
        return;
    // This is the window's own focus widget, not the application's, so it is known while another
    // window is in front.
    auto* focus = top->focusWidget();
    bool onAnotherTab = focus != chosen && std::find(buttons_.begin(), buttons_.end(), focus) != buttons_.end();
    // The focus moves to the chosen tab when it is nowhere, on another tab, or inside a pane that
    // is now hidden; in the visible pane it stays. isVisibleTo() answers for the time the window
    // is shown, so the test also holds in open(), which calls this before the window comes to the
    // front.
    if (!focus || onAnotherTab || !focus->isVisibleTo(top))
        chosen->setFocus(Qt::OtherFocusReason);
}

// --- The window ------------------------------------------------------------------------------------

class HubWindowController::Window : public QWidget {
public:
    explicit Window(HubWindowController& controller)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , controller_(controller)
    {
        // Closing this window, even as the last one open, does not end the application.
        setAttribute(Qt::WA_QuitOnClose, false);
    }

protected:
    // Closing only hides the window. The controller still owns it, and the next open() shows the
    // same window with its tabs.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        controller_.willClose();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        controller_.placed();
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            controller_.fit();
        // Where the window manager put the window, and the frame it drew around it.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isVisible())
            controller_.placed();
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A pane asked for another size.
        if (event->type() == QEvent::LayoutRequest)
            controller_.fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    friend class HubWindowController;
    HubWindowController& controller_;
};

// --- HubWindowController ---------------------------------------------------------------------------

HubWindowController::HubWindowController(Facilities facilities, PaneStore& defaults,
    std::optional<std::string> frameName, HubNavigation& navigation, PaneFactory panes)
    : facilities_(std::move(facilities))
    , defaults_(defaults)
    , frameName_(std::move(frameName))
    , navigation_(navigation)
    , panes_(std::move(panes))
    , commandQItem_(item("Quit Velmot", "q", {}))
{
    commandQItem_->setAction([this, alive = std::weak_ptr(alive_)] {
        if (!alive.expired())
            commandQ();
    });
    // The system may have changed its display settings while another app was in front.
    subscriptions_.push_back(facilities_.platform.appCenter.observe(
        std::string(platform::names::applicationDidBecomeActive), nullptr,
        [&environment = facilities_.environment](const platform::Notification&) { environment.refresh(); }));
}

HubWindowController::~HubWindowController()
{
    *alive_ = false;
    // The change handlers work on the window, so they are dropped before it goes.
    subscriptions_.clear();
    // The main menu is held by the application and can outlast this controller, while the app
    // menu's delegate calls into it; the delegate is taken off first.
    if (auto menu = facilities_.platform.application.mainMenu())
        if (auto app = menu->item(0); app && app->submenu())
            app->submenu()->setDelegate({});
    if (window_)
        window_->removeEventFilter(window_.get());
    // The window owns the tabs. With this pointer null, fit() returns at once if a layout request
    // arrives while the window is being taken down.
    tabs_ = nullptr;
    // The window goes without its close handlers (the menu bar may be gone already).
    window_.reset();
}

std::string HubWindowController::title() const { return window_ ? window_->windowTitle().toStdString() : std::string(); }

std::optional<HubPane> HubWindowController::selectedPane() const
{
    if (!tabs_ || tabs_->selectedIndex() < 0 || tabs_->selectedIndex() >= tabs_->count())
        return std::nullopt;
    return tabs_->panes_[static_cast<size_t>(tabs_->selectedIndex())];
}

QWidget& HubWindowController::prepare(std::optional<HubPane> pane)
{
    // The pane asked for comes first, then the one stored by selected(), then General when nothing
    // is stored or the stored name is unknown.
    if (!pane) {
        auto kept = defaults_.string(PaneStore::kPaneKey);
        pane = kept ? hubPaneNamed(*kept) : std::nullopt;
    }
    auto target = pane.value_or(HubPane::general);
    if (!window_)
        makeWindow();
    // HubView::pageHeight() reads the screen height from the navigation, so it is recorded before
    // the pane is fitted. makeWindow() has set frame_ by now, which tells the screen.
    recordScreen();
    navigation_.open(target);
    if (tabs_) {
        // When the target is already the chosen tab, as the first one is in a new window, select()
        // neither fits nor sets the title; both are therefore done here as well.
        tabs_->select(target);
        fit();
    }
    window_->setWindowTitle(qtext(hubPaneName(target)));
    applyAppearance();
    return *window_;
}

void HubWindowController::open(std::optional<HubPane> pane, MenuBarController* opener)
{
    auto& application = facilities_.platform.application;
    // This is set before prepare(), because makeWindow() hands the pointer to the pane views it
    // creates.
    menuBar = opener;
    onQuit = [&application] { application.terminate(); };
    auto& window = prepare(pane);
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    installMainMenu();
    application.activate(true);
    // Asked once, before the window is first shown: the title bar is then counted in its place.
    if (!std::exchange(frameAsked_, true))
        if (auto frame = platform::announcedFrame(window))
            decorate(*frame);
    if (tabs_)
        tabs_->keepKeyboardOnChosen();
    platform::bringToFront(window);
    application.makeKeyWindow(facts_);
}

void HubWindowController::makeWindow()
{
    // The window is built in a local variable and window_ is set only once the frame is known.
    // Until then fit() finds no window and returns, so a half-built window is never sized or
    // saved.
    auto window = std::make_unique<Window>(*this);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The layout must not put size limits of its own on the window; setFrame() alone fixes the
    // size.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    tabs_ = new SettingsTabs;
    column->addWidget(tabs_);
    for (auto pane : kHubPanes) {
        QWidget* content = nullptr;
        if (panes_)
            content = panes_(pane);
        else {
            // A pane without a builder gets an empty function, which HubView turns into an empty
            // page.
            auto builder = facilities_.builders.contains(pane) ? facilities_.builders.at(pane) : PaneBuilder();
            content = new HubView(pane, menuBar, navigation_, facilities_.environment, std::move(builder));
        }
        tabs_->addTab(pane, content);
        content->installEventFilter(window.get());
    }
    tabs_->stack_->installEventFilter(window.get());
    window->setAutoFillBackground(true);

    // The tab bar is part of the frame's height, so the pane has what is left: with a bar of 60
    // points, a saved height of 660 gives a pane of 600.
    double bar = tabs_->bar_->sizeHint().height();
    paneSize_ = { kPaneWidth, 560 };
    std::optional<platform::Rect> restored;
    if (frameName_) {
        auto saved = facilities_.platform.defaults.get(frameKey(*frameName_));
        if (const auto* text = saved.get<std::string>())
            restored = frameFromText(*text);
    }
    // A saved frame no taller than the tab bar would leave the pane no height, so it is dropped
    // for the centred default, as is one that cannot be read.
    if (restored && restored->size.height > bar) {
        frame_ = *restored;
        paneSize_ = { restored->size.width, restored->size.height - bar };
    } else {
        platform::Size size { kPaneWidth, bar + paneSize_.height };
        auto screens = facilities_.platform.screens.all();
        auto main = facilities_.platform.screens.mainIndex();
        if (!screens.empty()) {
            // A main index that is missing or out of range falls back to the first screen.
            auto visible = screens[main && *main < screens.size() ? *main : 0].visibleFrame;
            // On a visible frame of 1440 by 900 at the origin, a window of 600 by 620 gets x = 720
            // - 300 = 420 and y = 450 - 310 = 140. On one only 500 high, y would be -60 and the
            // top would stand at 560, so the step below takes -120, which puts the top at 500 and
            // lets the bottom run over.
            frame_ = { { std::round(visible.midX() - size.width / 2), std::round(visible.midY() - size.height / 2) }, size };
            // Centred on a short screen, the title bar still stays on it.
            if (frame_.minY() < visible.minY())
                frame_.origin.y = std::min(visible.maxY() - size.height, visible.minY());
        } else {
            frame_ = { {}, size };
        }
    }
    window_ = std::move(window);
    tabs_->onSelect = [this, alive = std::weak_ptr(alive_)](HubPane pane) {
        if (!alive.expired())
            selected(pane);
    };
    tabs_->fit = [this] { fit(); };
    facts_.titled = true;
    // Closing by command goes through the window's closeEvent() and so through willClose(), just
    // as with the close button.
    facts_.performClose = [this] {
        if (window_)
            window_->close();
    };
    // Dialogs under the window count as its sheets; the visible ones end as if cancelled.
    facts_.endSheet = [this] {
        if (!window_)
            return;
        for (auto* sheet : window_->findChildren<QDialog*>())
            if (sheet->isVisible())
                sheet->reject();
    };
    followTextFocus(*window_, facts_, facilities_.platform.application);
    subscriptions_.push_back(facilities_.platform.application.registerWindow(facts_));
    subscriptions_.push_back(navigation_.onChange([this] { applyAppearance(); }));
    subscriptions_.push_back(facilities_.environment.onChange([this] { applyAppearance(); }));
    setFrame(frame_);
    // A main menu that already exists is bound here; otherwise installMainMenu() binds the one it
    // makes. Either way the window's shortcuts are bound once.
    if (auto menu = facilities_.platform.application.mainMenu())
        bindMenuShortcuts(*window_, *menu);
}

void HubWindowController::selected(HubPane pane)
{
    defaults_.set(platform::PropertyValue(std::string(hubPaneName(pane))), PaneStore::kPaneKey);
    // Recording a key goes with the dictation pane, so choosing another tab ends it both in the
    // menu bar controller and in the navigation.
    if (pane != HubPane::dictation) {
        if (menuBar)
            menuBar->cancelRecordHotkey();
        navigation_.setRecordingKey(false);
    }
    navigation_.open(pane);
}

void HubWindowController::fit()
{
    if (!window_ || !tabs_)
        return;
    auto* pane = tabs_->selectedPane();
    if (!pane)
        return;
    auto hint = pane->sizeHint();
    platform::Size wanted { static_cast<double>(hint.width()), static_cast<double>(hint.height()) };
    // An empty hint gives no usable size. An unchanged one must stop here, because setFrame()
    // changes fixed sizes, and the layout requests that follow lead back to this method.
    if (wanted.width <= 0 || wanted.height <= 0 || wanted == paneSize_)
        return;
    auto screen = windowScreen();
    // The old and the wanted size are both needed here, so paneSize_ is replaced only afterwards;
    // setFrame() then reads the new one.
    auto fitted = fittedFrame(frame_, paneSize_, wanted, screen ? std::optional(screen->visibleFrame) : std::nullopt);
    paneSize_ = wanted;
    lastFitAnimated_ = facts_.visible && !facilities_.platform.workspace.reduceMotion();
    setFrame(fitted);
    saveFrame();
}

void HubWindowController::setFrame(const platform::Rect& frame)
{
    // The frame is stored before the window is touched: the move events caused below reach
    // placed(), which compares the window with frame_ and must find the new value there.
    frame_ = frame;
    auto width = static_cast<int>(std::lround(paneSize_.width));
    auto height = static_cast<int>(std::lround(paneSize_.height));
    tabs_->stack_->setFixedSize(width, height);
    // The content is the frame less what the window manager draws around it, and it is placed
    // itself: the manager puts its frame around it.
    auto content = qtRect(frame, facilities_.platform.screens).marginsRemoved(QMarginsF(decoration_));
    QRect placed(static_cast<int>(std::lround(content.x())), static_cast<int>(std::lround(content.y())),
        static_cast<int>(std::lround(content.width())), static_cast<int>(std::lround(content.height())));
    // The fixed size is set before the geometry, since Qt would otherwise clamp the new geometry
    // to the old fixed size.
    window_->setFixedSize(placed.size());
    window_->setGeometry(placed);
}

void HubWindowController::decorate(const QMargins& decoration)
{
    // The same decoration again changes nothing, so reports that come in through placed() after a
    // placement do not start another one.
    if (decoration == decoration_)
        return;
    // The same content in the new frame, its top-left corner kept, lifted where its bottom would
    // leave the visible frame.
    auto grown = frame_;
    // Only the difference from the known decoration is added. From none to 1 left, 1 right, 28 top
    // and 1 bottom, a frame of 600 by 620 becomes 602 by 649. With its top at 760, y goes from 140
    // to 760 - 649 = 111, as y grows upwards.
    grown.size.width += decoration.left() + decoration.right() - decoration_.left() - decoration_.right();
    grown.size.height += decoration.top() + decoration.bottom() - decoration_.top() - decoration_.bottom();
    grown.origin.y = frame_.maxY() - grown.size.height;
    // setFrame() takes this decoration off the frame to get the content, so it must be the new one
    // by then.
    decoration_ = decoration;
    auto screen = windowScreen();
    setFrame(fittedFrame(grown, {}, {}, screen ? std::optional(screen->visibleFrame) : std::nullopt));
    saveFrame();
}

// A window across two screens belongs to the one that holds its centre. When no screen holds it,
// the main screen is taken, and without a valid main screen there is none.
std::optional<platform::Screen> HubWindowController::windowScreen() const
{
    auto screens = facilities_.platform.screens.all();
    for (const auto& screen : screens)
        if (screen.frame.contains({ frame_.midX(), frame_.midY() }))
            return screen;
    auto main = facilities_.platform.screens.mainIndex();
    if (main && *main < screens.size())
        return screens[*main];
    return std::nullopt;
}

void HubWindowController::recordScreen()
{
    auto screen = windowScreen();
    navigation_.setScreen(screen ? std::optional(screen->visibleFrame.size.height) : std::nullopt);
}

void HubWindowController::windowDidChangeScreen() { recordScreen(); }

void HubWindowController::placed()
{
    QRect outer = window_->frameGeometry();
    QRect inner = window_->geometry();
    // Each margin is the distance between the same edges of the two rectangles: an outer top at
    // 100 and an inner top at 128 give 28.
    QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom());
    // Qt learns the frame once the window manager has put the window in it (and forgets it when
    // the window is taken out of it, while hidden). The window is placed anew then: where it
    // stood a moment ago says nothing.
    if (decoration != decoration_ && !decoration.isNull()) {
        decorate(decoration);
        return;
    }
    // Moved (by the person, or by the window manager's placing): read from the content's top-left
    // corner, which Qt knows even while it has not yet learned the frame, and kept with the size
    // this controller gave it, as a report of an earlier size may come late.
    auto& screens = facilities_.platform.screens;
    QPointF corner(decoration_.left(), decoration_.top());
    // The window stands where setFrame() put it, so this is only the echo of the controller's own
    // placing. Whole points are compared, so rounding does not count as a move.
    if (inner.topLeft() == (qtRect(frame_, screens).topLeft() + corner).toPoint())
        return;
    frame_ = screenRect(QRectF(QPointF(inner.topLeft()) - corner, QSizeF(frame_.size.width, frame_.size.height)), screens);
    // The move may have ended on another screen. Its height goes to the navigation, and a HubView
    // then asks for its size anew, which can lead to fit(). The moved frame itself is stored by
    // the next saveFrame().
    windowDidChangeScreen();
}

void HubWindowController::applyAppearance()
{
    if (!window_)
        return;
    auto& environment = facilities_.environment;
    auto palette = studioPalette(environment.appearance(appearanceDark(navigation_.appearance())), environment.theme());
    // This runs on every navigation and environment change. An equal palette is not set again, as
    // that would send palette events through the whole window for nothing.
    if (palette != window_->palette())
        window_->setPalette(palette);
}

void HubWindowController::installMainMenu()
{
    auto& application = facilities_.platform.application;
    // A menu that is already there is left as it is, so later calls of open() add nothing.
    if (application.mainMenu())
        return;
    auto menu = std::make_shared<platform::Menu>();
    auto appMenu = std::make_shared<platform::Menu>();
    std::weak_ptr<bool> alive = alive_;
    appMenu->add(item("Hide Velmot", "h", [this, alive] {
        if (!alive.expired() && window_)
            window_->hide();
    }));
    appMenu->add(platform::MenuItem::separator());
    // This closes whichever window is the key one, which need not be this window; with no key
    // window, or one without a close action, nothing happens.
    appMenu->add(item("Close Window", "w", [&application] {
        if (auto* key = application.keyWindow(); key && key->performClose)
            key->performClose();
    }));
    appMenu->add(commandQItem_);
    appMenu->setDelegate({ .willOpen =
                               [this, alive](platform::Menu&) {
                                   if (!alive.expired())
                                       menuNeedsUpdate();
                               },
        .didClose = {} });
    auto appItem = std::make_shared<platform::MenuItem>();
    appItem->setSubmenu(appMenu);
    menu->add(appItem);

    auto edit = std::make_shared<platform::Menu>();
    edit->add(item("Undo", "z", onFocusWidget("undo")));
    edit->add(item("Redo", "Z", onFocusWidget("redo")));
    edit->add(platform::MenuItem::separator());
    edit->add(item("Cut", "x", onFocusWidget("cut")));
    edit->add(item("Copy", "c", onFocusWidget("copy")));
    edit->add(item("Paste", "v", onFocusWidget("paste")));
    edit->add(item("Select All", "a", onFocusWidget("selectAll")));
    auto editItem = std::make_shared<platform::MenuItem>("Edit");
    editItem->setSubmenu(edit);
    menu->add(editItem);
    application.setMainMenu(menu);
    if (window_)
        bindMenuShortcuts(*window_, *menu);
}

void HubWindowController::menuNeedsUpdate()
{
    // The title is chosen as the menu opens, so a changed setting shows the next time. commandQ()
    // reads the same setting when it runs and does not rely on the title.
    bool quits = Config::value(SettingsKey::commandQQuits);
    commandQItem_->setTitle(quits ? "Quit Velmot" : "Close Window, Keep Listening");
}

void HubWindowController::commandQ()
{
    auto& application = facilities_.platform.application;
    // When the setting says quit, onQuit is used if open() or a caller has set it, and the
    // application is ended directly otherwise. In the other case only the key window closes and
    // the application runs on.
    if (Config::value(SettingsKey::commandQQuits)) {
        if (onQuit)
            onQuit();
        else
            application.terminate();
        return;
    }
    if (auto* key = application.keyWindow(); key && key->performClose)
        key->performClose();
}

void HubWindowController::willClose()
{
    auto& platform = facilities_.platform;
    platform.appCenter.post({ std::string(platform::names::windowWillClose), window_.get(), {} });
    // A key still being recorded must not outlast the window it is recorded in, so recording ends
    // here whichever tab is chosen.
    if (menuBar)
        menuBar->cancelRecordHotkey();
    navigation_.setRecordingKey(false);
    platform.application.setWindowShown(facts_, false);
    // placed() keeps the person's moves only in memory, so the last position is stored on closing.
    saveFrame();
    windowClosed(platform.application);
}

void HubWindowController::saveFrame()
{
    // Without a frame name nothing is stored, and makeWindow() then starts from the centred
    // default.
    if (!frameName_ || !window_)
        return;
    // The screen's visible frame is written along with the window's frame; when there is no
    // screen, an empty rectangle takes its place.
    auto screen = windowScreen();
    facilities_.platform.defaults.set(
        frameKey(*frameName_), platform::PropertyValue(frameText(frame_, screen ? screen->visibleFrame : platform::Rect {})));
}

} // namespace velmot::ui
