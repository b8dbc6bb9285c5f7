/*
 * Builds the sheet's widgets once, in the constructor, and afterwards changes only their text,
 * visibility, ticks and enabled state. Clicks, ticks and the Return and Escape keys go out as
 * calls on the model; its change notice comes back through refresh(), which reads the shown state
 * from the model afresh. One layout serves two faces: the list with Cancel and Uninstall, and,
 * once the model is stuck, an explanation with Quit. The rows and their sizes are read at
 * construction, so later changes to them do not reach a sheet already built.
 */
#include "velmot/ui/settings/UninstallSheet.hpp"

#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmot::ui {

using platform::Font;
using platform::FontWeight;

namespace {

constexpr int kWidth = 440;

// A label that answers a click, as a checkbox's own title does.
class ClickableText : public PlainLabel {
public:
    // `clicked` must hold a function: it is called without a check, and an empty std::function
    // throws when called.
    ClickableText(const QString& text, std::function<void()> clicked)
        : PlainLabel(text)
        , clicked_(std::move(clicked))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that was pressed even if the pointer has since left
        // it, so the rect() test lets a person back out by dragging off the text.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            clicked_();
    }

private:
    std::function<void()> clicked_;
};

// The label comes back without a parent; the layout it is added to gives it one, and with that an
// owner.
QLabel* wrappingText(const QString& text, qreal points, const Studio::Dynamic& ink)
{
    auto* label = new PlainLabel(text);
    label->setFont(platform::qfont({ points }));
    label->setWordWrap(true);
    setInk(*label, ink);
    return label;
}

QLabel* sizeText(int64_t bytes)
{
    // DejaVu's digits are all one width, which keeps the sizes in a column.
    auto* label = new PlainLabel(QString::fromStdString(fileSizeText(bytes)));
    label->setFont(platform::qfont({ 13 }));
    setInk(*label, Studio::textSecondary);
    return label;
}

} // namespace

// The model is kept by reference, here and in the signal handlers below, so it must outlive the
// sheet.
UninstallSheet::UninstallSheet(UninstallSheetModel& model, ViewEnvironment& environment, QWidget* parent, QWidget* over)
    : QWidget(parent)
    , model_(model)
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    if (over)
        followWindowLook(*this, *over);
    else
        followLook(*this, environment);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    title_ = new PlainLabel;
    title_->setFont(platform::qfont({ 17, FontWeight::semibold }));
    setInk(*title_, Studio::textPrimary);
    title_->setAccessibleDescription(QStringLiteral("header"));
    stack->addWidget(title_);

    stuckText_ = wrappingText(QStringLiteral("Everything else is gone, but macOS did not let Velmot move itself to the Trash. "
                                             "Something on this Mac may guard Applications. Quit Velmot, then drag it from "
                                             "Applications to the Trash."),
        13, Studio::textSecondary);
    stack->addWidget(stuckText_);

    // The intro, the card and the opt-in rows share this one parent so that refresh() can hide
    // them all with a single call.
    list_ = new QWidget;
    auto* listStack = new QVBoxLayout(list_);
    listStack->setContentsMargins(0, 0, 0, 0);
    listStack->setSpacing(12);
    listStack->addWidget(wrappingText(QStringLiteral("Velmot removes these from this Mac, moves itself to the Trash and quits."), 13,
        Studio::textSecondary));

    card_ = studioCard(environment);
    auto* rows = new QVBoxLayout(card_);
    rows->setContentsMargins(12, 4, 12, 4);
    rows->setSpacing(0);
    auto plain = model.plainRows();
    for (size_t i = 0; i < plain.size(); ++i) {
        auto* line = new QWidget;
        auto* parts = new QHBoxLayout(line);
        parts->setContentsMargins(0, 6, 0, 6);
        parts->setSpacing(12);
        auto* name = new PlainLabel(QString::fromStdString(plain[i].title));
        name->setFont(platform::qfont({ 13 }));
        setInk(*name, Studio::textPrimary);
        parts->addWidget(name);
        parts->addStretch(1);
        parts->addWidget(sizeText(plain[i].bytes));
        // Title and size are separate labels; the joined name gives the row as one phrase, title
        // first, then a comma and the size.
        line->setAccessibleName(QString::fromStdString(plain[i].title + ", " + fileSizeText(plain[i].bytes)));
        rows->addWidget(line);
        // Dividers go between rows and not after the last: three rows get two, a single row none.
        if (i + 1 < plain.size())
            rows->addWidget(new Divider);
    }
    listStack->addWidget(card_);

    for (const auto& row : model.optInRows()) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(6);
        // The box's own label cannot wrap, and these titles are long: the label is a text beside
        // it that ticks the box when clicked.
        auto* box = new QCheckBox;
        // This name is also the key by which refresh() asks the model whether the box is ticked.
        // It must stay equal to the title passed to setTicked(), so rewording it for screen
        // readers alone would break the ticks.
        box->setAccessibleName(QString::fromStdString(row.title));
        // The title is copied into the handler, which outlives the loop's reference to the row.
        QObject::connect(box, &QCheckBox::toggled, box, [&model, title = row.title](bool on) { model.setTicked(title, on); });
        checkboxes_.push_back(box);
        // toggle() emits toggled, so a click on the text reaches the model by the same path as a
        // click on the box. It also works on a disabled box, hence the isEnabled() test.
        auto* name = new ClickableText(QString::fromStdString(row.title), [box] {
            if (box->isEnabled())
                box->toggle();
        });
        name->setFont(platform::qfont({ 13 }));
        name->setWordWrap(true);
        setInk(*name, Studio::textPrimary);
        line->addWidget(box, 0, Qt::AlignTop);
        line->addWidget(name, 1, Qt::AlignTop);
        line->addSpacing(6);
        auto* size = sizeText(row.bytes);
        size->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(size, 0, Qt::AlignTop);
        listStack->addLayout(line);
    }
    stack->addWidget(list_);

    refusal_ = new QWidget;
    auto* warning = new QHBoxLayout(refusal_);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    auto* symbol = new SymbolView("exclamationmark.triangle", 12);
    setInk(*symbol, Studio::errorInk);
    warning->addWidget(symbol, 0, Qt::AlignTop);
    refusalText_ = wrappingText({}, 12, Studio::errorInk);
    warning->addWidget(refusalText_, 1);
    stack->addWidget(refusal_);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 4, 0, 0);
    bar->setSpacing(8);
    progress_ = new QWidget;
    auto* working = new QHBoxLayout(progress_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(8);
    working->addWidget(new Spinner);
    auto* removing = new PlainLabel(QStringLiteral("Removing Velmot's files…"));
    removing->setFont(platform::qfont({ 12 }));
    setInk(*removing, Studio::textSecondary);
    working->addWidget(removing);
    bar->addWidget(progress_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the buttons at the right edge whether or not
    // the progress part is shown.
    bar->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    uninstall_ = new QPushButton(QStringLiteral("Uninstall"));
    quit_ = new QPushButton(QStringLiteral("Quit Velmot"));
    for (auto* button : { cancel_, uninstall_, quit_ }) {
        button->setFont(platform::qfont({ 13 }));
        // With auto-default on, a focused push button takes Return as a click. Switched off, the
        // key passes up to keyPressEvent() and the model decides.
        button->setAutoDefault(false);
        bar->addWidget(button, 0, Qt::AlignVCenter);
    }
    // The destructive button is never the default: Return does not start the removal.
    uninstall_->setDefault(false);
    quit_->setDefault(true);
    QObject::connect(cancel_, &QPushButton::clicked, this, [&model] { model.cancel(); });
    QObject::connect(uninstall_, &QPushButton::clicked, this, [&model] { model.uninstall(); });
    QObject::connect(quit_, &QPushButton::clicked, this, [&model] { model.quit(); });
    stack->addLayout(bar);

    // This comes last because refresh() touches nearly every widget made above. `changes_` is also
    // the last member declared, so it is destroyed first, before QWidget deletes the children that
    // refresh() uses.
    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

void UninstallSheet::refresh()
{
    bool stuck = model_.stuck();
    title_->setText(QString::fromStdString(model_.title()));
    stuckText_->setVisible(stuck);
    list_->setVisible(!stuck);
    for (auto* box : checkboxes_) {
        // Without the blocker, setChecked() would emit toggled and send the model's own value back
        // to it through setTicked(), in the middle of a refresh.
        QSignalBlocker quiet(box);
        box->setChecked(model_.isTicked(box->accessibleName().toStdString()));
        box->setEnabled(model_.canTick());
    }
    refusal_->setVisible(model_.refused().has_value());
    // With no refusal the text is emptied as well as hidden, so an earlier refusal does not linger
    // in the label.
    refusalText_->setText(QString::fromStdString(model_.refused().value_or("")));
    progress_->setVisible(model_.working());
    cancel_->setVisible(!stuck);
    uninstall_->setVisible(!stuck);
    quit_->setVisible(stuck);
    // While the model cannot act, the two buttons stay in place but are greyed, so the bar does
    // not shift.
    cancel_->setEnabled(model_.canAct());
    uninstall_->setEnabled(model_.canAct());
}

// Sees only keys that the focused child did not take. Returning without calling the base class
// leaves the event accepted, so a parent does not act on the same Return or Escape again; other
// keys go to QWidget, which lets them travel on. Key_Enter is the one on the keypad.
void UninstallSheet::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        model_.pressReturn();
        return;
    case Qt::Key_Escape:
        model_.pressEscape();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace velmot::ui
