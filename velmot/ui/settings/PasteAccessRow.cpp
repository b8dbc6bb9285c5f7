/*
 * Lays out the clipboard-access row once and keeps it in step with its model. The constructor
 * makes the widgets, subscribes to the model and fills the row; later changes run refresh, which
 * writes the icon, texts and visibility from a single row value. The buttons only call the model
 * and touch no widget themselves.
 */
#include "velmot/ui/settings/PasteAccessRow.hpp"

#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmot::ui {

// Keeps a reference to the model and captures it in the button handlers, so the model has to
// outlive the row.
PasteAccessRow::PasteAccessRow(PasteAccessRowModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(new Divider(4));

    auto* headline = new QHBoxLayout;
    headline->setSpacing(0);
    icon_ = new SymbolView("keyboard", 11);
    icon_->setFixedWidth(20);
    headline->addWidget(icon_, 0, Qt::AlignVCenter);
    title_ = new PlainLabel;
    title_->setFont(platform::qfont({ 13, platform::FontWeight::medium }));
    title_->setWordWrap(true);
    setInk(*title_, Studio::textPrimary);
    headline->addWidget(title_, 1);
    stack->addLayout(headline);

    // hubNote answers a wrapper around its label. The label is looked up so refresh can change its
    // text, and for the steps the wrapper is kept too, so the note can be hidden as a whole.
    auto* detail = hubNote("", true);
    detail_ = detail->findChild<QLabel*>();
    stack->addWidget(detail);
    stepsNote_ = hubNote("", true);
    steps_ = stepsNote_->findChild<QLabel*>();
    stack->addWidget(stepsNote_);

    buttons_ = new QWidget;
    auto* row = new QHBoxLayout(buttons_);
    // The left margin of 20 equals the icon's fixed width, which lines the buttons up with the
    // title.
    row->setContentsMargins(20, 0, 0, 4);
    row->setSpacing(8);
    open_ = actionButton(QStringLiteral("Open Paste from Other Apps"), [&model] { model.openSettings(); });
    row->addWidget(open_);
    ask_ = new QPushButton(QStringLiteral("Ask macOS Now"));
    ask_->setToolTip(QStringLiteral("Reads the clipboard once, so macOS asks whether Velmot may, and lists it in that "
                                    "pane. What it reads is not kept."));
    QObject::connect(ask_, &QPushButton::clicked, this, [&model] { model.askNow(); });
    row->addWidget(ask_);
    row->addStretch(1);
    stack->addWidget(buttons_);

    // Comes last because refresh writes to widgets made above.
    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

void PasteAccessRow::refresh()
{
    auto row = model_.row();
    icon_->setName(row.pastes ? "checkmark.circle" : "keyboard");
    setInk(*icon_, row.pastes ? Studio::current().ink() : Studio::textSecondary);
    title_->setText(QString::fromStdString(row.title));
    detail_->setText(QString::fromStdString(row.detail));
    steps_->setText(QString::fromStdString(row.steps.value_or("")));
    stepsNote_->setVisible(row.steps.has_value());
    buttons_->setVisible(!row.pastes);
    // This button sits inside `buttons_`, so it appears only when the row is not listed and does
    // not paste either.
    ask_->setVisible(row.notListed);
}

} // namespace velmot::ui
