/*
 * Builds the Rephrase card and keeps its controls in step with the model. A person's choice goes
 * from the control straight to a setter of the model, and a change of the model runs refresh,
 * which writes the values back without raising the controls' own edit signals. Picker entries
 * carry a stored value beside their title, and that value is what travels in both directions.
 * FirstThatFits places the model picker by hand, so a long name cannot force the pane wider.
 */
#include "velmot/ui/settings/RephraseSection.hpp"

#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmot::ui {

namespace {

    constexpr std::string_view kIntro = "Pause, then say one of these words to end a take, or hold the key below while "
                                        "you dictate. A language model then tidies what you said before it is typed. "
                                        "Said without a pause, as in \u201Csend it as an email\u201D, these words are "
                                        "typed like any other. Text you already typed is never touched, and Copy Last "
                                        "Transcript keeps what you said.";
    constexpr std::string_view kSeparate = "Separate words with commas. English and German words both work in a take of "
                                           "either language.";
    constexpr std::string_view kHoldNote = "Hold it with your key at any moment of a take to rephrase that take without "
                                           "a trigger word. In a hands-free take, hold it as you tap the key to finish. "
                                           "Your push-to-talk key and the hands-free key are left out.";
    constexpr std::string_view kSlowNote = "If the model is slow, can\u2019t run or declines, the take is typed as you "
                                           "said it, and the overlay says why. Press Esc while it is rephrasing to do "
                                           "that at once.";

    QLabel* rowTitle(std::string_view text)
    {
        auto* label = new PlainLabel(qtext(text));
        label->setFont(platform::qfont({ 13 }));
        setInk(*label, Studio::textPrimary);
        return label;
    }

    // The visible title is a separate label in the grid, so the box gets the same words as its
    // accessible name. AdjustToContents makes its size hint follow the entries, which
    // FirstThatFits measures.
    QComboBox* picker(std::string_view title)
    {
        auto* box = new QComboBox;
        box->setAccessibleName(qtext(title));
        box->setFont(platform::qfont({ 13 }));
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return box;
    }

    // Turns the model's entries into the (title, value) pairs showEntries takes, in the same
    // order.
    std::vector<std::pair<std::string, std::string>> pairs(const std::vector<RephraseSectionModel::Entry>& entries)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& entry : entries)
            out.emplace_back(entry.title, entry.value);
        return out;
    }

    // The stretch takes the spare width, so the control keeps its natural size at the left instead
    // of filling the grid's wide column.
    QWidget* leading(QWidget* widget)
    {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(widget);
        row->addStretch(1);
        return box;
    }

} // namespace

// Takes the child over as its own and has no layout, so place() alone decides where the child
// goes. The fixed vertical policy holds the row at the child's height, while the width may shrink
// and grow.
FirstThatFits::FirstThatFits(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , child_(child)
{
    child_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    place();
}

QSize FirstThatFits::sizeHint() const { return child_->sizeHint(); }

// With a natural width of 500 and an average character of 7 points, the minimum is 7 * 8 + 40 =
// 96; a child narrower than that keeps its own width as the minimum.
QSize FirstThatFits::minimumSizeHint() const
{
    // The limited layout: the picker may shrink until its title elides.
    auto natural = child_->sizeHint();
    return { std::min(natural.width(), child_->fontMetrics().averageCharWidth() * 8 + 40), natural.height() };
}

// Compares the row's width, not the child's current one, so the answer does not depend on how the
// child was last placed.
bool FirstThatFits::natural() const { return width() >= child_->sizeHint().width(); }

void FirstThatFits::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    place();
}

void FirstThatFits::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Without a layout here, a changed size hint of the child arrives as a LayoutRequest.
// updateGeometry() passes it on to the grid, and place() handles the case where the row's own
// width stays the same and no resize follows.
bool FirstThatFits::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

// For a picker that wants 500: a row of 600 gives it 500, a row of 400 gives 320, and a row of 250
// gives 250. The height is always the natural one, centred in the row.
void FirstThatFits::place()
{
    int wanted = child_->sizeHint().width();
    int width = natural() ? wanted : std::min(kLimited, this->width());
    child_->setGeometry(0, (height() - child_->sizeHint().height()) / 2, width, child_->sizeHint().height());
}

// Makes the controls, then subscribes and fills them. The handlers hold the model by reference, so
// it has to outlive the section.
RephraseSection::RephraseSection(RephraseSectionModel& model, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    section_ = new HubSection("Rephrase", "Changes apply from the next take.", environment);
    outer->addWidget(section_);
    auto* content = section_->content();

    on_ = new QCheckBox(QStringLiteral("Rephrase a take when you ask for it"));
    on_->setFont(platform::qfont({ 13 }));
    // toggled also fires when code changes the box, which is why refresh goes through
    // checkQuietly.
    QObject::connect(on_, &QCheckBox::toggled, this, [&model](bool on) { model.setOn(on); });
    content->addWidget(on_);
    content->addWidget(hubNote(std::string(kIntro), true));

    grid_ = new QWidget;
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(20, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    int line = 0;
    // Both helpers share `line`, so the order of the calls is the order on screen. `row` moves it
    // on only with the control, which keeps a title and its control on one line.
    auto spanning = [&](QWidget* widget) { grid->addWidget(widget, line++, 0, 1, 2); };
    auto row = [&](std::string_view title, QWidget* control) {
        grid->addWidget(rowTitle(title), line, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(control, line++, 1);
    };
    for (auto style : RephraseSectionModel::kStyles) {
        auto title = RephraseSectionModel::title(style);
        // Each handler keeps its own copy of `style`, and the field is stored under the same style
        // so that refresh can find it.
        auto* field = entryField(QString::fromStdString(RephraseSectionModel::placeholder(style)), 260,
            QString::fromStdString("Words for " + title), [&model, style](std::string text) { model.setWords(style, std::move(text)); });
        field->setFont(platform::qfont({ 13 }));
        bindFocus(*field, model.editing(), style, loop);
        fields_[style] = field;
        row(title, field);
        spanning(hubNote(RephraseSectionModel::description(style), false));
    }
    spanning(hubNote(std::string(kSeparate), false));

    modifier_ = picker("Or hold while you dictate");
    // activated fires only when a person picks an entry, not when showEntries selects one.
    QObject::connect(modifier_, &QComboBox::activated, this, [this, &model] { model.setModifier(chosenValue(*modifier_)); });
    row("Or hold while you dictate", leading(modifier_));
    spanning(hubNote(std::string(kHoldNote), false));

    modelPicker_ = picker("Model");
    QObject::connect(modelPicker_, &QComboBox::activated, this, [this, &model] { model.setModel(chosenValue(*modelPicker_)); });
    modelRow_ = new FirstThatFits(modelPicker_);
    row("Model", modelRow_);
    // The model's notes get a stack of their own inside one grid line, so refresh can swap any
    // number of them without moving the lines below.
    auto* note = new QWidget;
    note_ = new QVBoxLayout(note);
    note_->setContentsMargins(0, 0, 0, 0);
    note_->setSpacing(4);
    spanning(note);

    timeout_ = picker("Type it as spoken after");
    QObject::connect(timeout_, &QComboBox::activated, this,
        [this, &model] { model.setTimeout(std::stod(chosenValue(*timeout_))); });
    row("Type it as spoken after", leading(timeout_));
    spanning(hubNote(std::string(kSlowNote), false));
    content->addWidget(grid_);

    // Placed outside the grid, so it is not greyed out with it when the switch is off.
    failure_ = new FailureLine;
    content->addWidget(failure_);

    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

// Activates the layout first so that pending changes count. Only the proposal's width is used:
// offered 300 with a minimum of 360, it answers 360 and the height the lines need at 360.
QSize RephraseSection::fittingSize(QSize proposal) const
{
    auto* layout = this->layout();
    layout->activate();
    int width = std::max(proposal.width(), layout->totalMinimumSize().width());
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    return { width, height };
}


// Runs on every model change, also while someone types, so the writes skip what already matches
// where that would disturb the control.
void RephraseSection::refresh()
{
    checkQuietly(*on_, model_.on());
    // Disables the words, pickers and notes together; the switch itself is outside the grid and
    // stays usable.
    grid_->setEnabled(model_.on());
    for (auto& [style, field] : fields_)
        textQuietly(*field, model_.words(style));
    showEntries(*modifier_, pairs(model_.modifierEntries()), model_.modifierShown());
    showEntries(*modelPicker_, pairs(model_.modelEntries()), model_.model());
    auto timeouts = RephraseSectionModel::timeoutEntries(model_.timeout());
    // Compares as numbers, since the same time-out may be written in different ways, such as 8 and
    // 8.0. The entry's own text is then passed on, because showEntries looks the value up as text.
    std::string chosen;
    for (const auto& entry : timeouts)
        if (std::stod(entry.value) == model_.timeout())
            chosen = entry.value;
    showEntries(*timeout_, pairs(timeouts), chosen);
    // The row's size hint is the picker's, and new entries may have changed it.
    modelRow_->updateGeometry();

    auto lines = model_.modelNote();
    // Rebuilds the notes only when they differ from those shown, so an unrelated change leaves the
    // widgets in place.
    if (lines != noteShown_) {
        // A layout item does not own its widget, so both are deleted. takeAt(0) answers null once
        // the stack is empty, which ends the loop.
        while (auto* item = note_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& line : lines) {
            if (line.warning) {
                auto* warning = new SymbolLine("exclamationmark.triangle.fill", Studio::errorInk);
                warning->setText(line.text);
                note_->addWidget(warning);
            } else {
                note_->addWidget(hubNote(line.text, false));
            }
        }
        noteShown_ = std::move(lines);
    }
    failure_->setText(model_.failure());
}

} // namespace velmot::ui
