#pragma once

#include "velmot/ui/model/PasteAccess.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace velmot::ui {

class SymbolView;

// The clipboard-access row of the Dictation pane over its model: whether Velmot pastes into the
// apps that drop fast typing, how to allow it, and the buttons that lead there.
class PasteAccessRow : public QWidget {
public:
    explicit PasteAccessRow(PasteAccessRowModel& model, QWidget* parent = nullptr);

    SymbolView* icon() const { return icon_; }
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QLabel* steps() const { return steps_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* askButton() const { return ask_; }

private:
    void refresh();

    PasteAccessRowModel& model_;
    SymbolView* icon_;
    QLabel* title_;
    QLabel* detail_;
    QWidget* stepsNote_;
    QLabel* steps_;
    QWidget* buttons_;
    QPushButton* open_;
    QPushButton* ask_;
    platform::Subscription changes_;
};

} // namespace velmot::ui
