#pragma once

#include "velmot/platform/TextMeasure.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace velmot::ui {
class SymbolView;
}

namespace velmot {

// The state line: at most two lines broken by the given text measure, the last one cut with "…"
// only when even two lines do not hold it.
class HeaderStateLine : public QWidget {
public:
    HeaderStateLine(const platform::TextMeasure& measure, QWidget* parent = nullptr);

    void setText(std::string text);
    void setAttention(bool attention);
    const std::string& text() const { return text_; }
    bool attention() const { return attention_; }
    // The lines as drawn at the current width.
    HeaderLine::Wrapped lines() const { return linesFor(width()); }
    QColor ink() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr platform::Font kFont { 13, platform::FontWeight::regular };

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeaderLine::Wrapped linesFor(int width) const;

    const platform::TextMeasure& measure_;
    std::string text_;
    bool attention_ = false;
};

// One clickable row: title, value cut at the tail, an optional note and a chevron. Hovered or
// pressed, it shows the selection background and draws every text in the selection's ink.
class HeaderRowView : public QWidget {
public:
    HeaderRowView(MenuHeaderRow row, QWidget* parent = nullptr);

    void setText(const MenuHeaderRowText& text);
    MenuHeaderRow row() const { return row_; }
    bool highlighted() const { return hovering_ || pressed_; }
    QLabel& title() { return *title_; }
    QLabel& value() { return *value_; }
    QLabel& note() { return *note_; }
    // The colour a label is drawn in now.
    static QColor inkOf(const QLabel& label);

    std::function<void(MenuHeaderRow)> clicked;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyInks();

    MenuHeaderRow row_;
    QLabel* title_;
    QLabel* value_;
    QLabel* note_;
    ui::SymbolView* chevron_;
    std::string fullValue_;
    bool noteIsError_ = false;
    bool hovering_ = false;
    bool pressed_ = false;
};

// The menu's first item: the tile, the name and the state line over the Shortcut, Microphone and
// Model rows. It redraws whenever the model changes; a row click goes through `deliver` (the
// menu's event delivery) to the model's `onRow`.
class MenuHeaderView : public QWidget {
public:
    MenuHeaderView(MenuHeaderModel& header, const platform::TextMeasure& measure, QWidget* parent = nullptr);

    static constexpr int kMinimumWidth = 344;

    // Set by the menu that hosts the view; without one a click goes straight to the model.
    std::function<void(const std::function<void()>&)> deliver;

    HeaderStateLine& stateLine() { return *state_; }
    HeaderRowView& row(MenuHeaderRow row) { return *rows_.at(static_cast<size_t>(row)); }
    QWidget& topBlock() { return *top_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void update();

    MenuHeaderModel& header_;
    QWidget* top_;
    QLabel* name_;
    HeaderStateLine* state_;
    std::vector<HeaderRowView*> rows_;
    std::vector<QWidget*> dividers_;
    platform::Subscription subscription_;
};

} // namespace velmot
