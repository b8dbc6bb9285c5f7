#pragma once

#include "velmot/ui/model/UninstallSheetModel.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velmot::ui {

class SymbolView;

// The uninstaller's confirmation sheet, 440 points wide on Studio's surface: the title, the card
// of what always goes with its sizes, the two opt-in lines, a refusal, and the button bar. It
// presents the model and forwards the person's acts; Return and Escape go to the model's rules.
// Shown over a window (`over`), it takes that window's look; on its own, the environment's.
class UninstallSheet : public QWidget {
public:
    UninstallSheet(UninstallSheetModel& model, ViewEnvironment& environment, QWidget* parent = nullptr, QWidget* over = nullptr);

    QLabel* title() const { return title_; }
    QLabel* stuckText() const { return stuckText_; }
    QWidget* list() const { return list_; }
    QWidget* card() const { return card_; }
    const std::vector<QCheckBox*>& checkboxes() const { return checkboxes_; }
    QWidget* refusal() const { return refusal_; }
    QLabel* refusalText() const { return refusalText_; }
    QWidget* progress() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* uninstallButton() const { return uninstall_; }
    QPushButton* quitButton() const { return quit_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    UninstallSheetModel& model_;
    QLabel* title_;
    QLabel* stuckText_;
    QWidget* list_;
    QWidget* card_;
    std::vector<QCheckBox*> checkboxes_;
    QWidget* refusal_;
    QLabel* refusalText_;
    QWidget* progress_;
    QPushButton* cancel_;
    QPushButton* uninstall_;
    QPushButton* quit_;
    platform::Subscription changes_;
};

} // namespace velmot::ui
