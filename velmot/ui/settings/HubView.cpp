/*
 * Hosts one settings tab as a scrolling page whose content comes from the builder it is given. The
 * content is keyed by the pair of theme generation and opened value, and each navigation change
 * hands the current pair to the keyed content. A layout request on the page leads to a new
 * measure; a changed height goes on through updateGeometry() and sizeHint() to whoever fits the
 * window. The same event filter also decides whether a wheel turn over a picker, stepper or slider
 * scrolls the page. A placeholder with a plain fixed size can stand in a tab instead.
 */
#include "velmot/ui/settings/HubView.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmot::ui {

namespace {

    // A pane that has no content yet: an empty page.
    class EmptyPane final : public PaneContent {
    public:
        QWidget* makeWidget() override { return new QWidget; }
    };

} // namespace

HubView::HubView(HubPane pane, MenuBarController* menuBar, HubNavigation& navigation, ViewEnvironment& environment,
    PaneBuilder builder, QWidget* parent)
    : QWidget(parent)
    , pane_(pane)
    , navigation_(navigation)
    , keyed_([pane, menuBar, &navigation, &environment, builder = std::move(builder)](const Identity&) {
        std::unique_ptr<PaneContent> content;
        if (builder)
            content = builder(PaneContext { pane, navigation, menuBar, environment });
        // No builder and a builder that returns null end alike, in an empty page, so the keyed
        // content is never null.
        if (!content)
            content = std::make_unique<EmptyPane>();
        return content;
    })
{
    setObjectName(QString::fromUtf8(hubPaneName(pane).data(), hubPaneName(pane).size()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is no keyboard stop of its own: it draws no ring, and what is typed there is lost.
    // Its controls are the stops; the page scrolls to the one the keyboard reaches.
    scroll_->setFocusPolicy(Qt::NoFocus);
    page_ = new QWidget;
    page_->setBackgroundRole(QPalette::Window);
    auto* stack = new QVBoxLayout(page_);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);
    keyed_.identify({ navigation.themeGeneration(), navigation.opened() });
    stack->addWidget(new IdentityView<Identity, PaneContent>(keyed_, [](PaneContent& content) { return content.makeWidget(); }));
    stack->addStretch(1);
    scroll_->setWidget(page_);
    outer->addWidget(scroll_);
    page_->installEventFilter(this);
    screen_ = navigation.screen();

    changes_ = navigation.onChange([this] {
        keyed_.identify({ navigation_.themeGeneration(), navigation_.opened() });
        // The page height depends on the screen as well as on the content, so another screen asks
        // for a new size hint even when contentHeight_ stays the same.
        if (navigation_.screen() != screen_) {
            screen_ = navigation_.screen();
            updateGeometry();
        }
    });
    // The first measure is taken here, so sizeHint() has a real height before any layout request
    // arrives.
    measure();
}

HubView::~HubView()
{
    // QWidget deletes the page only after this destructor and the members are done; until then no
    // event or navigation change may reach this object.
    page_->removeEventFilter(this);
    changes_ = {};
}

QWidget* HubView::contentWidget() const
{
    auto* host = page_->findChild<IdentityHost*>();
    return host ? host->contentWidget() : nullptr;
}

QSize HubView::sizeHint() const { return { static_cast<int>(kPaneWidth), static_cast<int>(pageHeight()) }; }

bool HubView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::LayoutRequest) {
        measure();
        guardWheels();
    }
    // A picker, stepper or slider the person has not clicked into lets the wheel scroll the page;
    // only with the focus does the wheel change its value.
    if (watched != page_ && event->type() == QEvent::Wheel) {
        if (auto* control = qobject_cast<QWidget*>(watched); control && !control->hasFocus()) {
            // The page's own scroll bar is not a child of the page, so guardWheels() never watches
            // it and the wheel sent on here cannot come back.
            QCoreApplication::sendEvent(scroll_->verticalScrollBar(), event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HubView::guardWheels()
{
    for (auto* control : page_->findChildren<QWidget*>()) {
        bool valued = qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control)
            || qobject_cast<QAbstractSlider*>(control);
        // A picker's own list is a window of its own and scrolls itself.
        if (!valued || control->window() != page_->window() || control->property("velmot-wheel-guard").toBool())
            continue;
        // This runs on every layout request of the page; the mark keeps a control from being set
        // up again, while controls of newly built content are still found.
        control->setProperty("velmot-wheel-guard", true);
        // Strong focus comes from Tab or a click but not from the wheel; with Qt's wheel focus,
        // turning the wheel over the control would itself give it the focus.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
    }
}

void HubView::measure()
{
    auto* layout = page_->layout();
    // Pending layout changes are applied first, so the height read below is the current one.
    layout->activate();
    double height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(static_cast<int>(kPaneWidth))
                                                : layout->totalSizeHint().height();
    // An unchanged height ends here; otherwise each layout request would send another one up the
    // parents.
    if (height == contentHeight_)
        return;
    contentHeight_ = height;
    updateGeometry();
}

namespace {
    class Placeholder final : public QWidget {
    public:
        explicit Placeholder(QSize size)
            : size_(size)
        {
            resize(size);
        }
        QSize sizeHint() const override { return size_; }

    private:
        QSize size_;
    };
} // namespace

// The height differs from pane to pane, so a change of tab also changes the size asked for: index
// 2 gives 300 + 80 = 380 points.
QWidget* sizedPlaceholder(HubPane pane)
{
    auto* widget = new Placeholder(QSize(static_cast<int>(kPaneWidth), 300 + 40 * static_cast<int>(hubPaneIndex(pane))));
    widget->setObjectName(QString::fromUtf8(hubPaneName(pane).data(), static_cast<int>(hubPaneName(pane).size())));
    return widget;
}

} // namespace velmot::ui
