#include "velmot/ui/settings/HubSection.hpp"

#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace velmot::ui {

using platform::FontWeight;

namespace {
    QLabel* noteLabel(const std::string& text)
    {
        auto* label = new PlainLabel(QString::fromStdString(text));
        label->setFont(platform::qfont({ 12 }));
        // The wrapping label's own policy: its lines' height at the width it is given. A policy
        // set after the wrap drops that height-for-width (the label then centres its lines in
        // the taller height of its hint's narrower width), and a vertical minimum of that height
        // opens the gaps of a pane laid out at its minimum.
        label->setWordWrap(true);
        setInk(*label, Studio::textSecondary);
        return label;
    }
} // namespace

HubSection::HubSection(
    const std::string& title, std::optional<std::string> note, ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    title_ = new PlainLabel(QString::fromStdString(title));
    title_->setFont(platform::qfont({ 13, FontWeight::semibold }));
    title_->setAccessibleDescription(QStringLiteral("heading"));
    setInk(*title_, Studio::textSecondary);
    stack->addWidget(title_);

    auto* card = studioCard(environment);
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(12, 12, 12, 12);
    inside->setSpacing(8);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    inside->addLayout(content_);
    if (note) {
        note_ = noteLabel(*note);
        inside->addWidget(note_);
    }
    stack->addWidget(card);
}

QWidget* hubNote(const std::string& text, bool indented)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(indented ? 20 : 0, 0, 0, 4);
    layout->addWidget(noteLabel(text));
    return box;
}

FailureLine::FailureLine(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* symbol = new SymbolView("exclamationmark.triangle", 12);
    setInk(*symbol, Studio::errorInk);
    row->addWidget(symbol, 0, Qt::AlignTop);
    label_ = new PlainLabel;
    label_->setFont(platform::qfont({ 12 }));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setInk(*label_, Studio::errorInk);
    row->addWidget(label_, 1);
    hide();
}

void FailureLine::setText(const std::optional<std::string>& text)
{
    QString shown = text ? breakable(QString::fromStdString(*text)) : QString();
    bool fresh = text && (isHidden() || shown != label_->text());
    label_->setText(shown);
    setVisible(text.has_value());
    // The line stands at the foot of its pane, which may lie below the window's edge: a new
    // sentence is brought into view once the page has made room for it, or the button that
    // caused it would seem to do nothing.
    if (fresh)
        QTimer::singleShot(0, this, [this] {
            for (auto* above = parentWidget(); above; above = above->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(above)) {
                    if (auto* page = area->widget(); page && page->layout())
                        page->layout()->activate();
                    area->ensureWidgetVisible(this, 0, 8);
                    return;
                }
        });
}

} // namespace velmot::ui
