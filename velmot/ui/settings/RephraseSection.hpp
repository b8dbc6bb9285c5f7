#pragma once

#include "velmot/ui/model/RephraseSectionModel.hpp"

#include <QWidget>

#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace velmot::ui {

class FailureLine;
class HubSection;
class ViewEnvironment;

// The model picker's row: the picker at its natural width when the row has room for it, else
// at most 320 points wide, leading; so a very long model name never widens the pane.
class FirstThatFits : public QWidget {
public:
    static constexpr int kLimited = 320;
    explicit FirstThatFits(QWidget* child, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the child shows at its natural width now.
    bool natural() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    QWidget* child_;
};

// The Rephrase section's card over its model: the switch, the trigger words, the modifier, the
// model with its note, the time-out, and the failure line.
class RephraseSection : public QWidget {
public:
    RephraseSection(RephraseSectionModel& model, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent = nullptr);

    // The size the section takes when offered `proposal`: never narrower than it can be, as tall
    // as its lines wrap at that width.
    QSize fittingSize(QSize proposal) const;

    HubSection* section() const { return section_; }
    QWidget* grid() const { return grid_; }
    QLineEdit* wordsField(RephraseStyle style) const { return fields_.at(style); }
    QComboBox* modifierPicker() const { return modifier_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QComboBox* timeoutPicker() const { return timeout_; }
    FirstThatFits* modelRow() const { return modelRow_; }
    // The lines under the model row, top to bottom.
    FailureLine* failureLine() const { return failure_; }

private:
    void refresh();

    RephraseSectionModel& model_;
    HubSection* section_;
    QCheckBox* on_;
    QWidget* grid_;
    std::map<RephraseStyle, QLineEdit*> fields_;
    QComboBox* modifier_;
    QComboBox* modelPicker_;
    FirstThatFits* modelRow_;
    QVBoxLayout* note_;
    std::vector<RephraseSectionModel::NoteLine> noteShown_;
    QComboBox* timeout_;
    FailureLine* failure_;
    platform::Subscription changes_;
};

} // namespace velmot::ui
