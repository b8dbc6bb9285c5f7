#pragma once

#include "velmot/ui/model/RecordingOverlay.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <QRegion>

#include <memory>

namespace velmot::ui {

// The pill's panel as a Qt window: frameless, above everything, never focused, the mouse passing
// through, and nothing of it seen where the pill does not draw.
class OverlayWindow final : public OverlayPanel {
public:
    // How the window leaves the room around the capsule bare. A translucent window needs a
    // compositing manager to blend it (without one its clear pixels are black); a shaped one is
    // opaque and cut to the capsule's outline, so the shadow is not drawn, and with the pill
    // faded out it shows nothing at all.
    enum class Backdrop { translucent, shaped };

    OverlayWindow(OverlayModel& model, ViewEnvironment& environment, platform::Platform& system,
        Backdrop backdrop = Backdrop::translucent);
    ~OverlayWindow() override;

    bool isVisible() const override;
    void orderFront() override;
    void orderOut() override;
    platform::Rect frame() const override;
    void setOrigin(platform::Point origin) override;
    bool hasContent() const override { return pill_ != nullptr; }
    bool writePng(const std::filesystem::path& path) override;
    // The first visible widget marked with keepClearOfThePill in the window that holds the
    // keyboard.
    std::optional<platform::Rect> keptClear() const override;
    // Marks `widget` as one the pill never covers while its window holds the keyboard.
    static void keepClearOfThePill(QWidget& widget);

    QWidget& window() { return *window_; }
    OverlayPill& pill() { return *pill_; }

    // The factory the overlay makes its one panel with: translucent where a compositing manager
    // runs when the panel is made, shaped elsewhere.
    static RecordingOverlay::PanelFactory factory(ViewEnvironment& environment, platform::Platform& system);
    // The shape a panel without a compositor is cut to for a capsule at `capsule`.
    static QRegion capsuleMask(const QRectF& capsule);

private:
    void shape();

    std::unique_ptr<QWidget> window_;
    OverlayPill* pill_ = nullptr;
    const platform::Screens& screens_;
    Backdrop backdrop_;
};

} // namespace velmot::ui
