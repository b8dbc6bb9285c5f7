/*
 * Builds a card and its model out of the view helpers. Edits in the switch and the field go
 * through bindings into the model's watched values, and the button and the focus events both end
 * in save(). A model change runs refresh(), which derives enabled states, status and note from the
 * model alone. Work started when the model appears fills the note, and disappearing cancels it.
 * The card and its button keep references to the model, so the model must outlive them.
 */
#include "ui/SampleCard.hpp"

#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/ProminentButton.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmot::test {

using platform::Font;
using platform::FontWeight;

SampleCardModel::SampleCardModel(ui::ViewEnvironment& environment, platform::TaskPool& pool, platform::RunLoop& loop, Fetch fetch)
    : focus([this](ui::FocusState<Field>::Event event, Field) {
        if (event != ui::FocusState<Field>::Event::submitted || canSave())
            save();
    })
    , environment_(environment)
    , tasks_(pool, loop)
    , fetch_(std::move(fetch))
{
    // Switch changes go into the same list as saved phrases, without an announcement.
    on.onChange([this](bool, bool now) { saved_.push_back(now ? "on" : "off"); });
}

// The phrase is compared with the last entry of any kind. After "stop" is saved, "stop" is
// refused; after "stop", "off", "on" it can be saved again, as the last entry is then "on".
bool SampleCardModel::canSave() const { return on && (saved_.empty() || saved_.back() != phrase.get()); }

void SampleCardModel::save()
{
    // Return, blur and leaving the screen can follow one another for a single edit. The first one
    // saves, and the rest stop here because the phrase now equals the last entry.
    if (!canSave())
        return;
    saved_.push_back(phrase);
    // saved_ is a plain vector, not a watched value, so the change has to be reported by hand for
    // the card's status to follow.
    changed();
    environment_.announce("Saved " + phrase.get());
}

void SampleCardModel::appeared()
{
    // An answer and a failure both end up in note_, a failure as its reason; until then it is
    // empty and the card shows that it is asking.
    tasks_.start(
        fetch_, [this](std::string note) { update(note_, std::optional(std::move(note))); },
        [this](const std::exception_ptr& failure) { update(note_, std::optional(ui::ViewTasks::reason(failure))); });
}

void SampleCardModel::disappeared()
{
    tasks_.cancel();
    focus.disappeared();
}

SampleCard::SampleCard(SampleCardModel& model, ui::ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Stop phrase"));
    title->setFont(platform::qfont({ 13, FontWeight::semibold }));
    ui::setInk(*title, Studio::textSecondary);
    outer->addWidget(title);

    auto* card = ui::studioCard(environment);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    outer->addWidget(card);

    toggle_ = new QCheckBox(QStringLiteral("Finish a hands-free take by saying a phrase"));
    toggle_->setFont(platform::qfont({ 13 }));
    ui::bindToggle(*toggle_, model, model.on);
    stack->addWidget(toggle_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 0, 0);
    row->setSpacing(8);
    field_ = new QLineEdit;
    field_->setPlaceholderText(QStringLiteral("over and out"));
    field_->setFont(platform::qfont({ 13 }));
    field_->setMaximumWidth(220);
    ui::bindText(*field_, model, model.phrase);
    ui::bindFocus(*field_, model.focus, SampleCardModel::Field::phrase, loop);
    row->addWidget(field_);
    save_ = new ui::ProminentButton(QStringLiteral("Save"));
    save_->setFont(platform::qfont({ 13 }));
    // Naming the button as context ends the connection with it.
    QObject::connect(save_, &QPushButton::clicked, save_, [&model] { model.save(); });
    row->addWidget(save_);
    row->addStretch(1);
    stack->addLayout(row);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    statusSymbol_ = new ui::SymbolView("checkmark.circle", 12);
    statusRow->addWidget(statusSymbol_);
    status_ = new QLabel;
    status_->setFont(platform::qfont({ 12 }));
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    stack->addLayout(statusRow);

    note_ = new QLabel;
    note_->setFont(platform::qfont({ 12 }));
    note_->setWordWrap(true);
    ui::setInk(*note_, Studio::textSecondary);
    stack->addWidget(note_);

    changes_ = model.onChange([this] { refresh(); });
    // The status and note labels were made without text, so they are filled once here, before any
    // change arrives.
    refresh();
}

void SampleCard::refresh()
{
    field_->setEnabled(model_.on);
    save_->setEnabled(model_.canSave());
    bool nothingSaved = model_.saved().empty();
    auto ink = nothingSaved ? Studio::errorInk : Studio::textSecondary;
    statusSymbol_->setName(nothingSaved ? "exclamationmark.triangle" : "checkmark.circle");
    ui::setInk(*statusSymbol_, ink);
    ui::setInk(*status_, ink);
    // The last entry may be the switch's: after it is turned off the line reads Saved “off”.
    status_->setText(nothingSaved ? QStringLiteral("Nothing saved yet")
                                  : QStringLiteral("Saved “%1”").arg(QString::fromStdString(model_.saved().back())));
    note_->setText(model_.note() ? QString::fromStdString(*model_.note()) : QStringLiteral("Asking the server…"));
}

} // namespace velmot::test
