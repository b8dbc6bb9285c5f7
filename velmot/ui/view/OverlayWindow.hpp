#pragma once

#include "velmot/ui/model/RecordingOverlay.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <memory>

namespace velmot::ui {

// The pill's panel as a Qt window: frameless, above everything, never focused, the mouse passing
// through, transparent where the pill does not draw.
class OverlayWindow final : public OverlayPanel {
public:
    OverlayWindow(OverlayModel& model, ViewEnvironment& environment, platform::Platform& system);
    ~OverlayWindow() override;

    bool isVisible() const override;
    void orderFront() override;
    void orderOut() override;
    platform::Rect frame() const override;
    void setOrigin(platform::Point origin) override;
    bool hasContent() const override { return pill_ != nullptr; }
    bool writePng(const std::filesystem::path& path) override;

    QWidget& window() { return *window_; }
    OverlayPill& pill() { return *pill_; }

    // The factory the overlay makes its one panel with.
    static RecordingOverlay::PanelFactory factory(ViewEnvironment& environment, platform::Platform& system);

private:
    std::unique_ptr<QWidget> window_;
    OverlayPill* pill_ = nullptr;
    const platform::Screens& screens_;
};

} // namespace velmot::ui
