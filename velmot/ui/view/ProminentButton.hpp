#pragma once

#include <QPushButton>

namespace velmot::ui {

// A button filled with the accent (the palette's highlight, which the look sets to the theme's
// ink), its title in Studio.onAccentInk. Disabled, or in a window that is not active, it is a
// plain grey button with the system's label colour.
class ProminentButton : public QPushButton {
public:
    explicit ProminentButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmot::ui
