#include "velmot/ui/view/OverlayWindow.hpp"

#include "velmot/ui/view/ScreenSpace.hpp"

#include <QPixmap>

namespace velmot::ui {

OverlayWindow::OverlayWindow(OverlayModel& model, ViewEnvironment& environment, platform::Platform& system)
    : window_(std::make_unique<QWidget>(nullptr,
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
              | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint))
    , screens_(system.screens)
{
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setFixedSize(600, 132);
    pill_ = new OverlayPill(model, environment, system.runLoop, window_.get());
    pill_->setGeometry(0, 0, 600, 132);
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

bool OverlayWindow::writePng(const std::filesystem::path& path)
{
    return pill_->grab().save(QString::fromStdString(path.string()), "PNG");
}

RecordingOverlay::PanelFactory OverlayWindow::factory(ViewEnvironment& environment, platform::Platform& system)
{
    return [&environment, &system](OverlayModel& model) { return std::make_unique<OverlayWindow>(model, environment, system); };
}

} // namespace velmot::ui
