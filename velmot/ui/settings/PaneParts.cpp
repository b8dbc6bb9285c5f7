/*
 * Builds the shared pieces of the settings panes and carries values between models and controls.
 * Strings enter through qtext, and breakable splits runs long enough to widen a pane. The painted
 * widgets look their colour up at each paint, so they keep no resolved colour between paints.
 * Typing and clicks leave through the callbacks given to entryField and actionButton. Values come
 * back through the quiet setters and showEntries, which block the control's signals so that a
 * refresh is not taken for an edit.
 */
#include "velmot/ui/settings/PaneParts.hpp"

#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmot::ui {

// The length goes along with the pointer, so a view into the middle of a longer string converts to
// just its own characters.
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Walks the text from one allowed line break to the next and copies each run, adding zero-width
// spaces only inside runs over the limit. A run of 80 plain letters gets 79 of them, one between
// each pair of neighbours. The result is for showing only, since it no longer equals `text` once a
// run was split.
QString breakable(const QString& text)
{
    // Counted in UTF-16 units, and a run includes the space that ends it.
    constexpr qsizetype kLongestWhole = 60;
    constexpr QChar kZeroWidthSpace(0x200B);
    QString out;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary() answers -1 past the end, which is never above `start`, so the loop stops
    // there and an empty text gives an empty result.
    for (qsizetype end = lines.toNextBoundary(); end > start; start = end, end = lines.toNextBoundary()) {
        if (end - start <= kLongestWhole) {
            out += QStringView(text).mid(start, end - start);
            continue;
        }
        // This finder runs over the whole text, so it has to be moved past the runs that were
        // copied whole.
        characters.setPosition(start);
        for (qsizetype at = start; at < end;) {
            // Steps by grapheme, so an accent or a joined emoji is not cut apart. The clamp keeps
            // the step inside this run, and the check below turns a -1 into the run's end, so `at`
            // moves forward each time.
            qsizetype next = std::min(characters.toNextBoundary(), end);
            if (next <= at)
                next = end;
            out += QStringView(text).mid(at, next - at);
            // None after the last character: the run already ends where a line may break, or where
            // the text does.
            if (next < end)
                out += kZeroWidthSpace;
            at = next;
        }
    }
    return out;
}

// The fixed height is the rule plus its padding on both sides: a padding of 4 gives 9 points, with
// the rule drawn at y = 4.
Divider::Divider(int padding, QWidget* parent)
    : QWidget(parent)
    , padding_(padding)
{
    setFixedHeight(1 + 2 * padding);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(QRect(0, padding_, width(), 1), Studio::color(Studio::lineSubtle, *this));
}

// Twelve steps of 80 ms make one turn in 960 ms. The timer is only set up here; showEvent starts
// it.
Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(16, 16);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

// The timer runs only between show and hide, so a hidden spinner asks for no repaints. `step_` is
// kept, and the next show goes on from the same spoke.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

// Spokes lie 30 degrees apart, clockwise from the top, around an origin moved to the middle of the
// widget.
void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor ink = Studio::color(Studio::textSecondary, *this);
    for (int i = 0; i < 12; ++i) {
        QColor spoke = ink;
        // Opacity runs from 0.25 at spoke `step_` up to 1 at the spoke just before it. With
        // `step_` 3, spoke 3 gets 0.25, spoke 2 gets 1 and spoke 1 about 0.93. Adding 12 keeps the
        // remainder from going negative.
        spoke.setAlphaF(0.25 + 0.75 * static_cast<float>((i - step_ + 12) % 12) / 11.0f);
        painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
        double angle = i * M_PI / 6;
        painter.drawLine(QPointF(3.5 * std::sin(angle), -3.5 * std::cos(angle)), QPointF(7 * std::sin(angle), -7 * std::cos(angle)));
    }
}

// The symbol is aligned to the top so that it stays beside the first line when the sentence wraps.
// The explicit hide() keeps the line hidden when its parent is shown, until setText gives it a
// text.
SymbolLine::SymbolLine(std::string symbol, const Studio::Dynamic& ink, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    symbol_ = new SymbolView(std::move(symbol), 12);
    symbol_->setAccessibleName(QString());
    row->addWidget(symbol_, 0, Qt::AlignTop);
    label_ = new PlainLabel;
    label_->setFont(platform::qfont({ 12 }));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label_, 1);
    setInk(*symbol_, ink);
    setInk(*label_, ink);
    hide();
}

// Visibility follows whether there is a value, not its length: an empty string still shows the
// line, and only nullopt hides it.
void SymbolLine::setText(const std::optional<std::string>& text)
{
    label_->setText(text ? breakable(qtext(*text)) : QString());
    setVisible(text.has_value());
}

// Inks both parts so they stay one colour; the text and the visibility are left as they were.
void SymbolLine::setSymbol(std::string symbol, const Studio::Dynamic& ink)
{
    symbol_->setName(std::move(symbol));
    setInk(*symbol_, ink);
    setInk(*label_, ink);
}

// The label has no parent yet, so the caller owns it until a layout or a widget takes it. The text
// does not go through breakable, so a long unbroken run stays whole.
QLabel* inkText(const std::string& text, qreal points, const Studio::Dynamic& ink, bool wrapping)
{
    auto* label = new PlainLabel(qtext(text));
    label->setFont(platform::qfont({ points }));
    label->setWordWrap(wrapping);
    setInk(*label, ink);
    return label;
}

Badge::Badge(const std::string& text, const Studio::Dynamic& ink, QWidget* parent)
    : PlainLabel(qtext(text), parent)
    , ink_(ink)
{
    setFont(platform::qfont({ 10, platform::FontWeight::medium }));
    setAlignment(Qt::AlignCenter);
    setInk(*this, ink);
}

// The text is centred, so the extra 12 and 4 become 6 points at each side and 2 above and below.
QSize Badge::sizeHint() const
{
    auto text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return { text.width() + 12, text.height() + 4 };
}

// Draws the capsule first and lets QLabel put the text over it. The first painter has to end
// before that, because a widget takes only one active painter at a time.
void Badge::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Studio::color(ink_, *this);
    fill.setAlphaF(0.08f);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, fill);
    painter.end();
    QLabel::paintEvent(event);
}

// The layout is installed on `pane`, which owns it and must not have a layout already.
QVBoxLayout* paneStack(QWidget& pane)
{
    auto* stack = new QVBoxLayout(&pane);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);
    return stack;
}

QLabel* notRunningSection(QVBoxLayout& stack, const std::string& title, std::string_view text, ViewEnvironment& environment)
{
    auto* section = new HubSection(title, std::nullopt, environment);
    auto* label = inkText(std::string(text), 12, Studio::textSecondary);
    section->content()->addWidget(label);
    stack.addWidget(section);
    return label;
}

// `clicked` is called without a check, so it must not be empty, and what it captures has to live
// as long as the button.
QPushButton* actionButton(const QString& title, std::function<void()> clicked)
{
    auto* button = new QPushButton(title);
    QObject::connect(button, &QPushButton::clicked, button, [clicked = std::move(clicked)] { clicked(); });
    return button;
}

// Listens to textEdited, which setText does not emit, so only typing reaches `edited`. That
// callback must be set, while an empty `submitted` is simply not connected.
QLineEdit* entryField(const QString& placeholder, int maxWidth, const QString& accessibleName,
    std::function<void(std::string)> edited, std::function<void()> submitted)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setMaximumWidth(maxWidth);
    field->setAccessibleName(accessibleName);
    QObject::connect(field, &QLineEdit::textEdited, field,
        [edited = std::move(edited)](const QString& text) { edited(text.toStdString()); });
    if (submitted)
        QObject::connect(field, &QLineEdit::returnPressed, field, [submitted = std::move(submitted)] { submitted(); });
    return field;
}

// setChecked emits toggled just as a click does, so without the blocker a refresh would come back
// to the model as a choice.
void checkQuietly(QAbstractButton& toggle, bool on)
{
    if (toggle.isChecked() == on)
        return;
    QSignalBlocker quiet(toggle);
    toggle.setChecked(on);
}

// Equal text is left alone because setText moves the cursor to the end and drops the selection and
// undo history, which would disturb someone typing while the model sends the same text back.
void textQuietly(QLineEdit& field, const std::string& text)
{
    auto shown = QString::fromStdString(text);
    if (field.text() == shown)
        return;
    QSignalBlocker quiet(field);
    field.setText(shown);
}

// Rebuilds the list only when the count, a title or a stored value differs; comparing counts first
// keeps the index inside `entries`. The blocker covers the clearing and refilling too, which would
// otherwise report index changes. A `value` that no entry holds gives index -1, so nothing is
// selected.
void showEntries(QComboBox& box, const std::vector<std::pair<std::string, std::string>>& entries, const std::string& value)
{
    QSignalBlocker quiet(box);
    bool same = box.count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < box.count(); ++i)
        same = box.itemText(i).toStdString() == entries[static_cast<size_t>(i)].first
            && box.itemData(i).toString().toStdString() == entries[static_cast<size_t>(i)].second;
    if (!same) {
        box.clear();
        for (const auto& [title, stored] : entries)
            box.addItem(QString::fromStdString(title), QString::fromStdString(stored));
    }
    box.setCurrentIndex(box.findData(QString::fromStdString(value)));
}

// Reads the value showEntries stored beside the title; with no current entry it is an empty
// string.
std::string chosenValue(const QComboBox& box) { return box.currentData().toString().toStdString(); }

} // namespace velmot::ui
