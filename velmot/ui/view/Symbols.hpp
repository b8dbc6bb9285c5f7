#pragma once

#include "velmot/platform/TextMeasure.hpp"

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

// Stand-ins for the system symbols the views name ("exclamationmark.triangle", "chevron.right",
// ...): this platform has none, so each is drawn here in the spirit of the original, on a square
// that a font of the given size would give a symbol.
namespace velmot::ui {

// Every symbol name with a drawing, in no particular order.
const std::vector<std::string_view>& symbolNames();
bool hasSymbol(std::string_view name);

// Fills `box` with the symbol drawn in `color`, its strokes as heavy as `weight` asks. An unknown
// name draws nothing and answers false.
bool drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color,
    platform::FontWeight weight = platform::FontWeight::regular);

// The symbol as an icon for buttons and tabs.
QIcon symbolIcon(std::string_view name, qreal points, const QColor& color, platform::FontWeight weight = platform::FontWeight::regular);

// A symbol set in a line of text at `points`: a square of that many points, drawn in the
// palette's text colour unless given a colour of its own.
class SymbolView : public QWidget {
public:
    SymbolView(std::string name, qreal points, platform::FontWeight weight = platform::FontWeight::regular, QWidget* parent = nullptr);

    void setName(std::string name);
    void setColor(std::optional<QColor> color);
    const std::string& name() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    qreal points_;
    platform::FontWeight weight_;
    std::optional<QColor> color_;
};

} // namespace velmot::ui
