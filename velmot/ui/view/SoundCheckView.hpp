#pragma once

#include "velmot/core/Studio.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QLabel>
#include <QWidget>

#include <optional>
#include <vector>

namespace velmot::ui {

// A horizontal level bar of 0...1 in one colour that takes a warning look above 0.85 and a
// critical look above 0.97.
class LevelBar : public QWidget {
public:
    static constexpr double kWarning = 0.85;
    static constexpr double kCritical = 0.97;
    enum class Look { normal, warning, critical };

    explicit LevelBar(QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    void setFill(const Studio::Dynamic& fill);
    Look look() const { return value_ > kCritical ? Look::critical : value_ > kWarning ? Look::warning : Look::normal; }
    // The colour the filled part is drawn in now.
    QColor fillColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    Studio::Dynamic fill_ = Studio::dynamic(0x808080, 0x808080);
};

// A one-line label cut at its tail with "…" when its text is wider than the label; text()
// keeps the whole text.
class TailCutLabel : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    // What the label draws now.
    QString shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The Mic Check rows of the menu: a caption and a level bar per row, the level shown by the
// pill meter's rule. The caption is set in the small system font (11 pixels). Main sequence only.
class SoundCheckView : public QWidget {
public:
    explicit SoundCheckView(int rows, QWidget* parent = nullptr);

    // The next value a bar shows from `shown` for a level (nothing or silence: 0).
    static double meterFraction(std::optional<float> level, double shown);

    // Every bar to 0, filled with the current theme's ink.
    void reset();
    // A row the view was not made with is left alone.
    void setLevel(std::optional<float> level, int row);

    TailCutLabel& caption(int row) { return *labels_.at(static_cast<size_t>(row)); }
    LevelBar& bar(int row) { return *bars_.at(static_cast<size_t>(row)); }
    double shown(int row) const { return shown_.at(static_cast<size_t>(row)); }

private:
    std::vector<TailCutLabel*> labels_;
    std::vector<LevelBar*> bars_;
    std::vector<double> shown_;
};

} // namespace velmot::ui
