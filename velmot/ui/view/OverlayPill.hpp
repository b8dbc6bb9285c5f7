#pragma once

#include "velmot/platform/RunLoop.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace velmot::ui {

// Where everything of the pill goes for the model as it is now, in the panel's top-left space.
struct PillLayout {
    enum class Glyph { meter, spinner, symbol };

    struct Line {
        std::vector<std::string> text; // one entry per drawn line
        bool lock = false;
        double lockPoints = 0;
        double width = 0; // the text's frame, without the lock
        double height = 0;
        platform::Font font;
        QColor colour;
    };

    Glyph glyph = Glyph::meter;
    std::string symbol;
    double symbolPoints = 0;
    QColor glyphColour;
    double ruleWidth = 0.5;
    double ruleOpacity = 0.14;
    double borderWidth = 0.5;
    double borderOpacity = 0.5;
    double edgeOpacity = 0.3;
    std::optional<Line> main;
    std::optional<Line> second;
    QRectF capsule;
    double opacity = 0;
    std::string accessibleLabel;
};

// The recording pill: a dark capsule with the meter, a spinner or a symbol, a thin rule and one
// or two lines of text, drawn at 600 × 132 with room for its shadow. It only reads the model.
class OverlayPill : public QWidget {
public:
    static QColor ink() { return QColor::fromRgb(0x8E, 0xAA, 0xFF); }
    static constexpr platform::Font helperFont { 12, platform::FontWeight::regular, true, false };
    static constexpr platform::Font warningFont { 12, platform::FontWeight::medium, true, false };
    static constexpr double kShadowRoom = 26;
    static constexpr double kRadius = 22;

    // The capsule's outline at `capsule`: a rounded rectangle of corner radius kRadius.
    static QPainterPath outline(const QRectF& capsule);

    OverlayPill(OverlayModel& model, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent = nullptr);

    // Where everything goes for the model as it is now; laid out again at each change.
    const PillLayout& layout() const { return layout_; }
    QSize sizeHint() const override { return { 600, 132 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PillLayout laidOut() const;
    void paintMeter(QPainter& painter, const QRectF& box) const;
    void paintSpinner(QPainter& painter, const QRectF& box) const;
    void paintLine(QPainter& painter, const PillLayout::Line& line, QPointF at, bool elide) const;

    OverlayModel& model_;
    ViewEnvironment& environment_;
    platform::RunLoop& loop_;
    platform::RepeatingTimer spin_;
    PillLayout layout_;
};

} // namespace velmot::ui
