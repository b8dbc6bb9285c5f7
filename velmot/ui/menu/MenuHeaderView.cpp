/*
 * Lays out and paints the menu's header block and keeps it in step with its model. A model change
 * or a palette change runs the header's update(), which pushes texts and colours down into the
 * state line, the rows and the dividers, then refits the height. Clicks travel the other way: a
 * row's release handler calls `clicked`, and the header passes that on to the model, through
 * `deliver` when one is set. The state line wraps its own text, so the height of the whole header
 * depends on its width.
 */
#include "velmot/ui/menu/MenuHeaderView.hpp"

#include "velmot/ui/menu/BrandTile.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmot {

namespace {

constexpr platform::Font kNameFont { 15, platform::FontWeight::semibold };
constexpr platform::Font kRowFont { 13, platform::FontWeight::regular };
constexpr int kTile = 32;
constexpr int kRowInset = 6;
constexpr qreal kSelectionRadius = 6;

// The tertiary label colour: the secondary ink, fainter.
QColor tertiary(const QWidget& widget)
{
    // The 0.6 replaces the alpha the secondary ink came with; it does not scale it.
    QColor colour = Studio::color(Studio::textSecondary, widget);
    colour.setAlphaF(0.6);
    return colour;
}

// Changes a copy of the label's palette and only its WindowText role, the one
// HeaderRowView::inkOf() reads back.
void setLabelInk(QLabel& label, const QColor& colour)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QLabel* label(const platform::Font& font, QWidget* parent)
{
    auto* made = new ui::PlainLabel(parent);
    made->setFont(platform::qfont(font));
    return made;
}

} // namespace

// --- State line ------------------------------------------------------------------------------------

HeaderStateLine::HeaderStateLine(const platform::TextMeasure& measure, QWidget* parent)
    : QWidget(parent)
    , measure_(measure)
{
    // Wrapping measures with kFont while painting uses the widget's font, so the two have to agree
    // or lines would break in the wrong place.
    setFont(platform::qfont(kFont));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void HeaderStateLine::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    // New text may wrap to another number of lines, so the layout has to ask for the height again.
    // A change of attention alters only the colour and needs just a repaint.
    updateGeometry();
    QWidget::update();
}

void HeaderStateLine::setAttention(bool attention)
{
    if (attention == attention_)
        return;
    attention_ = attention;
    QWidget::update();
}

QColor HeaderStateLine::ink() const
{
    return Studio::color(attention_ ? Studio::errorInk : Studio::textSecondary, *this);
}

HeaderLine::Wrapped HeaderStateLine::linesFor(int width) const
{
    // The width is raised to at least 1, so a widget with no width yet still gives the wrapper a
    // positive one.
    return HeaderLine::wrap(text_, std::max(width, 1), measure_, kFont, 2);
}

int HeaderStateLine::heightForWidth(int width) const
{
    // Empty text keeps the height of one line. The total is rounded up once, after multiplying:
    // two lines of 16.5 points take 33, one takes 17.
    auto lines = std::max<size_t>(linesFor(width).lines.size(), 1);
    return static_cast<int>(std::ceil(static_cast<double>(lines) * measure_.lineHeight(kFont)));
}

// kColumn comes to 272: the header's minimum width less both side margins, the tile and the gap
// beside it. It repeats those numbers by hand, so it must change with them. Longer text is hinted
// at 272 and wraps.
QSize HeaderStateLine::sizeHint() const
{
    // Before it has a width of its own the line is as wide as the header's text column allows.
    constexpr int kColumn = 344 - 2 * 14 - 32 - 12;
    int width = static_cast<int>(std::ceil(measure_.width(text_, kFont)));
    return { std::min(width, kColumn), heightForWidth(this->width() > 0 ? this->width() : kColumn) };
}

QSize HeaderStateLine::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout make the line narrower than its text, which then wraps
    // or is cut.
    return { 0, heightForWidth(width() > 0 ? width() : 1) };
}

void HeaderStateLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ink());
    double lineHeight = measure_.lineHeight(kFont);
    double y = 0;
    // Uses the same wrapping and line height as heightForWidth(), so the lines drawn match the
    // height asked for.
    for (const auto& line : lines().lines) {
        painter.drawText(QRectF(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line));
        y += lineHeight;
    }
}

// --- Rows --------------------------------------------------------------------------------------------

HeaderRowView::HeaderRowView(MenuHeaderRow row, QWidget* parent)
    : QWidget(parent)
    , row_(row)
    , title_(label(kRowFont, this))
    , value_(label(kRowFont, this))
    , note_(label(kRowFont, this))
    , chevron_(new ui::SymbolView("chevron.right", 10, platform::FontWeight::semibold, this))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kRowInset, kRowInset, kRowInset, kRowInset);
    layout->setSpacing(8);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The value's own width hint is ignored and it takes the spare room through its stretch of 1,
    // so a long value cannot widen the row; title and note keep their full width.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    note_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(title_);
    layout->addSpacing(0);
    layout->addStretch(0);
    layout->addWidget(value_, 1);
    layout->addWidget(note_);
    layout->addWidget(chevron_);
    chevron_->setAccessibleName({});
    chevron_->setFocusPolicy(Qt::NoFocus);
    applyInks();
}

void HeaderRowView::setText(const MenuHeaderRowText& text)
{
    title_->setText(QString::fromStdString(text.title));
    // Keeps the uncut value, because the label's text is later replaced by a shortened one that
    // could not grow back when the row widens.
    fullValue_ = text.value;
    value_->setText(QString::fromStdString(text.value));
    // Measured while the label still holds the full value, so this must come before applyInks()
    // cuts it. A value 10 points wide reserves 10, one of 200 reserves 24.
    value_->setMinimumWidth(std::min(value_->sizeHint().width(), 24));
    note_->setVisible(text.note.has_value());
    note_->setText(QString::fromStdString(text.note.value_or("")));
    noteIsError_ = text.noteIsError;
    setAccessibleName(QString::fromStdString(text.accessibilityLabel));
    setAccessibleDescription(QString::fromStdString(text.hint));
    setToolTip({});
    applyInks();
    QWidget::update();
}

QColor HeaderRowView::inkOf(const QLabel& label)
{
    return label.palette().color(QPalette::WindowText);
}

// Brings the label colours, the chevron and the value's cut in line with the current flags, so it
// has to run after each change of hover, press, text or palette.
void HeaderRowView::applyInks()
{
    bool on = highlighted();
    QColor selected = palette().color(QPalette::HighlightedText);
    setLabelInk(*title_, on ? selected : Studio::color(Studio::textSecondary, *this));
    setLabelInk(*value_, on ? selected : Studio::color(Studio::textPrimary, *this));
    setLabelInk(*note_, on ? selected : Studio::color(noteIsError_ ? Studio::errorInk : Studio::textSecondary, *this));
    chevron_->setColor(on ? selected : tertiary(*this));
    // The value gives way first: it is cut at the tail to the width it has.
    QFontMetrics metrics(value_->font());
    // A label of zero width falls back to its size hint, so the value is not cut away to nothing.
    int room = value_->width() > 0 ? value_->width() : value_->sizeHint().width();
    value_->setText(metrics.elidedText(QString::fromStdString(fullValue_), Qt::ElideRight, room));
}

void HeaderRowView::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    applyInks();
    QWidget::update();
    QWidget::enterEvent(event);
}

void HeaderRowView::leaveEvent(QEvent* event)
{
    hovering_ = false;
    // Either flag keeps the row highlighted, so both are cleared. A release that comes after this
    // finds no press and raises no click.
    pressed_ = false;
    applyInks();
    QWidget::update();
    QWidget::leaveEvent(event);
}

void HeaderRowView::mousePressEvent(QMouseEvent* event)
{
    // Buttons other than the left go to the base class, which ignores the event and so lets the
    // parent have it.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    applyInks();
    QWidget::update();
}

// A click needs a left press on this row and a release inside its bounds. The flag and colours are
// settled before `clicked` runs as the last step, and an empty `clicked` is skipped.
void HeaderRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    applyInks();
    QWidget::update();
    if (rect().contains(event->position().toPoint()) && clicked)
        clicked(row_);
}

void HeaderRowView::changeEvent(QEvent* event)
{
    // The labels carry an explicit WindowText colour, so they would not pick up the new palette by
    // themselves.
    if (event->type() == QEvent::PaletteChange)
        applyInks();
    QWidget::changeEvent(event);
}

void HeaderRowView::paintEvent(QPaintEvent*)
{
    // The value's cut follows the width the layout gave it.
    QFontMetrics metrics(value_->font());
    auto cut = metrics.elidedText(QString::fromStdString(fullValue_), Qt::ElideRight, value_->width());
    // Sets the text only when the cut differs, since changing a label during a paint asks for
    // another layout and repaint.
    if (cut != value_->text())
        value_->setText(cut);
    if (!highlighted())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kSelectionRadius, kSelectionRadius);
    // Child widgets paint after their parent, so this background ends up behind the labels and
    // chevron.
    painter.fillPath(shape, palette().color(QPalette::Highlight));
}

// --- Header --------------------------------------------------------------------------------------------

MenuHeaderView::MenuHeaderView(MenuHeaderModel& header, const platform::TextMeasure& measure, QWidget* parent)
    : QWidget(parent)
    , header_(header)
    , top_(new QWidget(this))
    , name_(label(kNameFont, top_))
    , state_(new HeaderStateLine(measure, top_))
{
    setMinimumWidth(kMinimumWidth);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 4);
    column->setSpacing(0);

    auto* top = new QHBoxLayout(top_);
    top->setContentsMargins(0, 0, 0, 8);
    top->setSpacing(12);
    top->addWidget(new BrandTile(kTile, top_), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->setContentsMargins(0, 0, 0, 0);
    name_->setText(QStringLiteral("Velmot"));
    words->addWidget(name_);
    words->addWidget(state_);
    top->addLayout(words, 1);
    top_->setAccessibleDescription({});
    column->addWidget(top_);

    // The rows reach 6 points past the text column on each side, so their highlight does too.
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // row() indexes rows_ by the enum's numeric value, so the order here must match the order of
    // those values.
    for (auto which : { MenuHeaderRow::key, MenuHeaderRow::microphone, MenuHeaderRow::model }) {
        auto* divider = new QWidget(this);
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        dividers_.push_back(divider);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(kRowInset, 0, kRowInset, 0);
        line->addWidget(divider);
        rows->addLayout(line);
        auto* view = new HeaderRowView(which, this);
        view->clicked = [this](MenuHeaderRow row) {
            // `deliver` is looked up at click time, so the host may set it after construction. The
            // row is captured by value because delivery may run the closure after this handler has
            // returned.
            auto click = [this, row] { header_.click(row); };
            if (deliver)
                deliver(click);
            else
                click();
        };
        rows_.push_back(view);
        rows->addWidget(view);
    }
    column->addLayout(rows);
    // The outer margin becomes 14 - 6 = 8, and each row's own inset of 6 brings its text back to
    // 14. The top block and the dividers add the same 6 to line up with it.
    column->setContentsMargins(14 - kRowInset, 8, 14 - kRowInset, 4);
    top->setContentsMargins(kRowInset, 0, kRowInset, 8);

    // The callback captures `this`. The subscription is the last member declared, so it is
    // destroyed before the other members the callback uses.
    subscription_ = header_.onChange([this] { update(); });
    update();
}

QSize MenuHeaderView::sizeHint() const
{
    // The height is worked out for the widened width, since the state line may need fewer lines
    // there.
    int width = std::max(QWidget::sizeHint().width(), kMinimumWidth);
    return { width, heightForWidth(width) };
}

QSize MenuHeaderView::minimumSizeHint() const
{
    int width = std::max(QWidget::minimumSizeHint().width(), kMinimumWidth);
    return { width, heightForWidth(width) };
}

void MenuHeaderView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

// Hides QWidget::update(), so the repaint at the end needs the qualified name; a plain update()
// there would recurse.
void MenuHeaderView::update()
{
    setLabelInk(*name_, Studio::color(Studio::textPrimary, *this));
    state_->setText(header_.state());
    state_->setAttention(header_.attention());
    top_->setAccessibleName(QString::fromStdString("Velmot, " + HeaderLine::spoken(header_.state())));
    for (auto* row : rows_)
        row->setText(headerRowText(header_, row->row()));
    for (auto* divider : dividers_) {
        QPalette palette = divider->palette();
        // The dividers fill their background automatically, and that fill uses the Window role.
        palette.setColor(QPalette::Window, Studio::color(Studio::lineSubtle, *this));
        divider->setPalette(palette);
    }
    // The frame follows the fitting height at the width it has (at least 344 points).
    top_->layout()->invalidate();
    // Both layouts cache their size hints. They are cleared, inner one first, so that
    // heightForWidth() below measures the new texts.
    layout()->invalidate();
    updateGeometry();
    int width = std::max(this->width(), kMinimumWidth);
    // A view 300 wide is resized to 344, one of 400 keeps its width. A height of zero or less
    // means the layout gave no usable answer, and the size is left alone.
    if (int height = heightForWidth(width); height > 0 && QSize(width, height) != size())
        resize(width, height);
    QWidget::update();
}

} // namespace velmot
