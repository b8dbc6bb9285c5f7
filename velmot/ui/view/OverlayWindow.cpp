#include "velmot/ui/view/OverlayWindow.hpp"

#include "velmot/core/Studio.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/Compositor.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/ScreenSpace.hpp"

#include <QApplication>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace velmot::ui {

OverlayWindow::OverlayWindow(
    OverlayModel& model, ViewEnvironment& environment, platform::Platform& system, Backdrop backdrop)
    : window_(std::make_unique<QWidget>(nullptr,
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
              | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint))
    , screens_(system.screens)
    , backdrop_(backdrop)
{
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setFixedSize(600, 132);
    // The native window takes its visual when it is made: the choice is settled before that.
    if (backdrop_ == Backdrop::translucent) {
        window_->setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // Under the capsule's antialiased rim lies its own surface, never the window's grey.
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, Studio::qcolor(Studio::surface.resolve(Studio::Appearance::darkAqua)));
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
    }
    pill_ = new OverlayPill(model, environment, system.runLoop, window_.get());
    pill_->setGeometry(0, 0, 600, 132);
    if (backdrop_ == Backdrop::shaped) {
        // The native window is made now, opaque, so that each shape reaches it as it is set.
        window_->winId();
        // After the pill's own: it has laid out the change when the shape is taken from it.
        keepWhileAlive(*window_, model.onChange([this] { shape(); }));
        keepWhileAlive(*window_, environment.onChange([this] { shape(); }));
        shape();
    }
}

// The pixels whose centre lies inside the capsule's outline, row by row: a mask cannot blend its
// edge, so its rounded ends step as evenly as whole pixels allow.
QRegion OverlayWindow::capsuleMask(const QRectF& capsule)
{
    QRegion region;
    double radius = std::min({ OverlayPill::kRadius, capsule.width() / 2, capsule.height() / 2 });
    int top = static_cast<int>(std::floor(capsule.top()));
    int bottom = static_cast<int>(std::ceil(capsule.bottom()));
    for (int y = top; y < bottom; ++y) {
        double cy = y + 0.5;
        if (cy < capsule.top() || cy > capsule.bottom())
            continue;
        // How far in from the straight sides the row's ends lie.
        double dy = std::max({ 0.0, capsule.top() + radius - cy, cy - (capsule.bottom() - radius) });
        double in = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
        double left = capsule.left() + in, right = capsule.right() - in;
        // Pixels x with left <= x + 0.5 <= right.
        int first = static_cast<int>(std::ceil(left - 0.5));
        int last = static_cast<int>(std::floor(right - 0.5));
        if (last >= first)
            region += QRect(first, y, last - first + 1, 1);
    }
    return region;
}

void OverlayWindow::shape()
{
    auto layout = pill_->layout();
    // Qt takes an empty region for no shape at all: a pill faded out keeps a shape off the window.
    QRegion region = layout.opacity > 0 ? capsuleMask(layout.capsule) : QRegion(-1, -1, 1, 1);
    // The shape reaches the screen at once, the pill's picture when it is next drawn: the pill is
    // drawn anew under the old shape and the new together first, so no frame shows the old
    // picture cut by a smaller shape, or the new one by the old shape.
    if (layout.opacity > 0 && window_->isVisible() && region != window_->mask()) {
        window_->setMask(window_->mask() + region);
        pill_->repaint();
    }
    window_->setMask(region);
}

OverlayWindow::~OverlayWindow() = default;

bool OverlayWindow::isVisible() const { return window_->isVisible(); }

void OverlayWindow::orderFront()
{
    window_->show();
    window_->raise();
}

void OverlayWindow::orderOut() { window_->hide(); }

platform::Rect OverlayWindow::frame() const { return screenRect(QRectF(window_->geometry()), screens_); }

void OverlayWindow::setOrigin(platform::Point origin)
{
    QRectF at = qtRect({ origin, RecordingOverlay::kPanelSize }, screens_);
    window_->move(at.topLeft().toPoint());
}

namespace {
    constexpr const char* kKeptClear = "velmot-pill-keeps-clear";
}

void OverlayWindow::keepClearOfThePill(QWidget& widget) { widget.setProperty(kKeptClear, true); }

std::optional<platform::Rect> OverlayWindow::keptClear() const
{
    auto* focus = QApplication::focusWidget();
    if (!focus)
        return std::nullopt;
    for (auto* widget : focus->window()->findChildren<QWidget*>())
        if (widget->property(kKeptClear).toBool() && widget->isVisible())
            return screenRect(QRectF(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())), screens_);
    return std::nullopt;
}

bool OverlayWindow::writePng(const std::filesystem::path& path)
{
    return pill_->grab().save(QString::fromStdString(path.string()), "PNG");
}

RecordingOverlay::PanelFactory OverlayWindow::factory(ViewEnvironment& environment, platform::Platform& system)
{
    return [&environment, &system](OverlayModel& model) {
        return std::make_unique<OverlayWindow>(
            model, environment, system, platform::compositorRuns() ? Backdrop::translucent : Backdrop::shaped);
    };
}

} // namespace velmot::ui
