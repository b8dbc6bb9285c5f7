#pragma once

#include <QObject>

class QWidget;

namespace velmot {

// Text on an accent-coloured button: Studio.onAccentInk while the view is enabled and its window
// is active. A disabled view, or one in an inactive window, keeps the system's label colour, so it
// never shows white text on a grey background.
class OnAccentLabel : public QObject {
public:
    // Lasts as long as `content`.
    static void apply(QWidget& content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OnAccentLabel(QWidget& content);
    void follow();

    QWidget& content_;
    bool following_ = false;
};

} // namespace velmot
