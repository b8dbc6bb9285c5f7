#pragma once

#include "velmot/platform/Sequences.hpp"
#include "velmot/ui/model/FocusState.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/model/ViewTasks.hpp"
#include "velmot/platform/Watched.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace velmot::ui {
class ProminentButton;
class SymbolView;
}

// A sample card made only from the view helpers, for their tests and the gallery: a switch, a
// field saved on blur, on Return and when the card leaves the screen, a button, a status line
// with a symbol, and a note filled by work started when the card appears.
namespace velmot::test {

class SampleCardModel : public ui::ViewModel {
public:
    enum class Field { phrase };
    using Fetch = std::function<std::string(std::stop_token)>;

    SampleCardModel(ui::ViewEnvironment& environment, platform::TaskPool& pool, platform::RunLoop& loop, Fetch fetch);

    platform::Watched<bool> on { *this, true };
    platform::Watched<std::string> phrase { *this, "over and out" };
    ui::FocusState<Field> focus;

    // What each save wrote, in order (a stand-in for the settings file).
    const std::vector<std::string>& saved() const { return saved_; }
    const std::optional<std::string>& note() const { return note_; }
    bool canSave() const;
    void save();

protected:
    void appeared() override;
    void disappeared() override;

private:
    ui::ViewEnvironment& environment_;
    ui::ViewTasks tasks_;
    Fetch fetch_;
    std::vector<std::string> saved_;
    std::optional<std::string> note_;
};

class SampleCard : public QWidget {
public:
    SampleCard(SampleCardModel& model, ui::ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QLineEdit* field() const { return field_; }
    ui::ProminentButton* saveButton() const { return save_; }
    QLabel* status() const { return status_; }
    QLabel* note() const { return note_; }
    ui::SymbolView* statusSymbol() const { return statusSymbol_; }

private:
    void refresh();

    SampleCardModel& model_;
    QCheckBox* toggle_;
    QLineEdit* field_;
    ui::ProminentButton* save_;
    ui::SymbolView* statusSymbol_;
    QLabel* status_;
    QLabel* note_;
    platform::Subscription changes_;
};

} // namespace velmot::test
