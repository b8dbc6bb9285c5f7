#pragma once

#include <QWidget>

namespace velmot {

// A card of the settings panes: its content on a raised rounded rectangle, outlined when the
// person asked for more contrast. Give it a layout for its content.
class StudioCard : public QWidget {
public:
    enum class Contrast { standard, increased };

    explicit StudioCard(QWidget* parent = nullptr);

    Contrast contrast() const { return contrast_; }
    void setContrast(Contrast contrast);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Contrast contrast_ = Contrast::standard;
};

} // namespace velmot
