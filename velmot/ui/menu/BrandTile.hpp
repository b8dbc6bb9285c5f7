#pragma once

#include <QWidget>

namespace velmot {

// The app tile as a view, for the menu header and the app's windows. In the dark appearance a
// faint outline keeps the dark tile visible on a dark background.
class BrandTile : public QWidget {
public:
    explicit BrandTile(qreal points, QWidget* parent = nullptr);

    qreal points() const { return points_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal points_;
};

} // namespace velmot
