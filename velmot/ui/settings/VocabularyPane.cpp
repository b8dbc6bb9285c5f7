/*
 * Builds the pane that edits the vocabulary text and keeps editor and model in step. Typing goes
 * through textChanged into `shown_` and on to the model; a model change comes back through
 * refresh(), which replaces the editor's text only if it differs from `shown_`. replaceText() puts
 * in the first lines, a timer calls fillMore() for the rest, and finishFilling() ends the job, at
 * once if need be. Until then `shown_` is ahead of the editor, so the editor's contents must not
 * be read as the full text before finishFilling() has run.
 */
#include "velmot/ui/settings/VocabularyPane.hpp"

#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/ProminentButton.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmot::ui {

namespace {

    constexpr std::string_view kNote = "One per line, a word or a few. \u201COkonkwo\u201D fixes okonkwo and Okonko. "
                                       "\u201COkonkwo: oh conquer, Okonquo\u201D adds spellings the model reaches for instead. "
                                       "Lines starting with # are notes to yourself.";
    constexpr std::string_view kStarterTitle = "Start with the words Velmot gets wrong";
    constexpr std::string_view kStarterBody = "Your own name and the names of people you write to, products and places, "
                                              "the jargon of your work. One per line, like this:";
    constexpr std::string_view kStarterExample = "Okonkwo\nQuillbase: quill base, kill base";
    constexpr std::string_view kStarterMenu = "Or select a word in any app and choose Add Selection to Vocabulary from "
                                              "the Velmot menu.";
    constexpr std::string_view kAfterSaving = "Takes started after saving use the new list.";

    // Lines put into the editor per pass: Qt builds a text block for each, a few microseconds apiece.
    constexpr int kLinesPerPass = 2000;

    QFont monospaced(qreal points) { return platform::qfont({ points, platform::FontWeight::regular, false, true }); }

    // The editor's well: Studio's surface in a rounded box with a one-point border, 6 points in;
    // while the editor has the keyboard focus, the border is two points of the ink.
    class EditorWell final : public QWidget {
    public:
        explicit EditorWell(QWidget* editor)
            : editor_(editor)
        {
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(6, 6, 6, 6);
            layout->addWidget(editor);
            // Focus events go to the editor, not to this widget, so without the filter the well
            // would not know when to redraw its border.
            editor->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
                update();
            return QWidget::eventFilter(watched, event);
        }

        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            // A pen is centred on its path: inset by 0.5, the one-point line covers 0 to 1 and is
            // not cut off at the widget's edge. The focus ring below is inset by 1 and two points
            // wide, so it covers 0 to 2 and hides this border.
            shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter.fillPath(shape, Studio::color(Studio::surface, *this));
            painter.setPen(QPen(Studio::color(Studio::controlBorder, *this), 1));
            painter.drawPath(shape);
            if (editor_->hasFocus()) {
                painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
                painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5.5, 5.5);
            }
        }

    private:
        QWidget* editor_;
    };

    QWidget* starterBlock()
    {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("starter"));
        auto* row = new QHBoxLayout(block);
        row->setContentsMargins(0, 0, 0, 4);
        row->setSpacing(8);
        auto* bulb = new SymbolView("lightbulb", 13);
        setInk(*bulb, Studio::current().ink());
        row->addWidget(bulb, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new PlainLabel(qtext(kStarterTitle));
        title->setFont(platform::qfont({ 13, platform::FontWeight::medium }));
        setInk(*title, Studio::textPrimary);
        texts->addWidget(title);
        texts->addWidget(inkText(std::string(kStarterBody), 12, Studio::textSecondary));
        auto* example = new PlainLabel(qtext(kStarterExample));
        example->setFont(monospaced(12));
        example->setContentsMargins(0, 2, 0, 2);
        setInk(*example, Studio::textPrimary);
        texts->addWidget(example);
        texts->addWidget(inkText(std::string(kStarterMenu), 12, Studio::textSecondary));
        row->addLayout(texts, 1);
        return block;
    }

    // Owns the model, while the widget from makeWidget() only refers to it, so the widget must be
    // deleted before this content.
    class VocabularyContent final : public PaneContent {
    public:
        VocabularyContent(platform::Platform& platform, std::filesystem::path url, ViewEnvironment& environment)
            : environment_(environment)
            , model_(std::make_unique<VocabularyPaneModel>(platform, std::move(url)))
        {
        }
        QWidget* makeWidget() override { return new VocabularyPane(*model_, environment_); }

    protected:
        void appeared() override { model_.setOnScreen(true); }
        void disappeared() override { model_.setOnScreen(false); }

    private:
        ViewEnvironment& environment_;
        ModelOnScreen<VocabularyPaneModel> model_;
    };

} // namespace

VocabularyPane::VocabularyPane(VocabularyPaneModel& model, ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* stack = paneStack(*this);
    auto* section = new HubSection("Terms", std::string(kNote), environment);
    auto* content = section->content();

    starter_ = starterBlock();
    content->addWidget(starter_);

    editor_ = new QPlainTextEdit;
    editor_->setFont(monospaced(12));
    editor_->setAccessibleName(QStringLiteral("Terms"));
    editor_->setMinimumHeight(220);
    editor_->setFrameShape(QFrame::NoFrame);
    // The well draws the field; the terms take the window's text colour, light or dark.
    editor_->setAutoFillBackground(false);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->installEventFilter(this);
    // Keys and input methods reach the editor itself, while drops and context menus arrive at its
    // viewport, so the filter has to sit on both.
    editor_->viewport()->installEventFilter(this);
    // Runs for edits only, since replaceText() and fillMore() block the editor's signals. The rest
    // of the old `shown_` must go in before `shown_` is overwritten; otherwise the lines still
    // waiting would be missing from the text the model receives.
    QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        finishFilling();
        shown_ = editor_->toPlainText().toStdString();
        model_.setText(shown_);
    });
    filler_ = new QTimer(this);
    // A zero interval fires whenever the event loop has dealt with its waiting events, so drawing
    // and input get their turn between passes.
    filler_->setInterval(0);
    QObject::connect(filler_, &QTimer::timeout, this, [this] {
        if (!fillMore())
            finishFilling();
    });
    content->addWidget(new EditorWell(editor_));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    save_ = new ProminentButton(QStringLiteral("Save"));
    QObject::connect(save_, &QPushButton::clicked, this, [this] { model_.save(); });
    row->addWidget(save_);
    reveal_ = actionButton(QStringLiteral("Show in Finder"), [this] { model_.showInFinder(); });
    row->addWidget(reveal_);
    row->addStretch(1);
    failure_ = new SymbolLine("exclamationmark.triangle", Studio::errorInk);
    row->addWidget(failure_);
    status_ = inkText("", 12, Studio::textSecondary, false);
    row->addWidget(status_);
    content->addLayout(row);
    content->addWidget(hubNote(std::string(kAfterSaving), false));
    stack->addWidget(section);

    // The editor and `filler_` must exist by now, as the first refresh() may already start a fill.
    // An empty text equals the initial `shown_` and starts none.
    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

// Compares with `shown_` and not with the editor, which holds only part of the text during a fill;
// otherwise a mere status change would start the fill over.
void VocabularyPane::refresh()
{
    if (model_.text() != shown_)
        replaceText(model_.text());
    starter_->setVisible(model_.showsStarter());
    save_->setEnabled(model_.canSave());
    reveal_->setEnabled(model_.fileExists());
    failure_->setText(model_.failure());
    status_->setVisible(!model_.failure());
    status_->setText(QString::fromStdString(model_.status()));
}

bool VocabularyPane::filling() const { return filler_->isActive(); }

// May be called while an earlier fill is still running: the new text simply takes over. The caret
// is read first because setPlainText() sends it back to the start.
void VocabularyPane::replaceText(const std::string& text)
{
    // A reload or a merge replaces the text; the caret stays where it was, as far as it can.
    caret_ = editor_->textCursor().position();
    shown_ = text;
    auto first = linesEnd(0);
    {
        // Without this, textChanged would pass for an edit made by the person. The blocker is on
        // the editor and not on its document, so the new text is still laid out and drawn.
        QSignalBlocker quiet(editor_);
        editor_->setPlainText(QString::fromUtf8(shown_.data(), static_cast<qsizetype>(first)));
    }
    restAt_ = first;
    // Set even when the first pass held everything: finishFilling() does nothing otherwise, and it
    // also has to stop a timer left running by an earlier fill.
    pending_ = true;
    // Put at once where the first lines hold it; a caret further on waits for the rest.
    if (caret_ < editor_->document()->characterCount() - 1 || restAt_ == shown_.size())
        placeCaret();
    if (restAt_ < shown_.size())
        filler_->start();
    else
        finishFilling();
}

// Returns a byte offset into `shown_`, just past a newline or at the end. From 0, "a\nb\nc" gives
// 2, then 4, then 5, its size; 5000 lines take passes of 2000, 2000 and 1000. A newline byte is
// never part of a longer UTF-8 sequence, so each piece converts to QString without splitting a
// character.
size_t VocabularyPane::linesEnd(size_t from) const
{
    auto end = from;
    for (int line = 0; line < kLinesPerPass && end < shown_.size(); ++line) {
        auto next = shown_.find('\n', end);
        end = next == std::string::npos ? shown_.size() : next + 1;
    }
    return end;
}

bool VocabularyPane::fillMore()
{
    auto end = linesEnd(restAt_);
    auto* document = editor_->document();
    // Put in as part of the loading, not as an edit: nothing to undo, nothing modified.
    bool undo = document->isUndoRedoEnabled();
    bool modified = document->isModified();
    // textChanged would call finishFilling() from inside this insertion, while `restAt_` still
    // stands before these lines, and they would go in again.
    QSignalBlocker quiet(editor_);
    document->setUndoRedoEnabled(false);
    // A separate cursor leaves the editor's own caret and selection alone. A caret at the very end
    // would still be pushed along by the insertion, which is why replaceText() holds such a caret
    // back until the text is complete.
    QTextCursor at(document);
    at.movePosition(QTextCursor::End);
    at.insertText(QString::fromUtf8(shown_.data() + restAt_, static_cast<qsizetype>(end - restAt_)));
    document->setUndoRedoEnabled(undo);
    document->setModified(modified);
    restAt_ = end;
    return restAt_ < shown_.size();
}

// Costs next to nothing when no fill is pending, so it can be called on every key. Otherwise it
// puts in all the remaining lines before returning.
void VocabularyPane::finishFilling()
{
    if (!pending_)
        return;
    filler_->stop();
    while (restAt_ < shown_.size())
        fillMore();
    pending_ = false;
    // A caret already placed is marked by -1 and left alone, since the person may have moved it
    // during the fill.
    if (caret_ >= 0)
        placeCaret();
}

// characterCount() includes the closing paragraph separator, so the last valid position is one
// less: 120 characters count as 121, and a caret that was at 500 lands at 120. An empty document
// counts 1 and gives 0.
void VocabularyPane::placeCaret()
{
    auto cursor = editor_->textCursor();
    cursor.setPosition(std::min(caret_, editor_->document()->characterCount() - 1));
    caret_ = -1;
    QSignalBlocker quiet(editor_);
    editor_->setTextCursor(cursor);
}

// A filter runs before the watched widget handles the event, so the full text is in place when the
// edit happens. Qt sends ShortcutOverride ahead of the key press, which covers editing shortcuts
// too. The event itself is passed on.
bool VocabularyPane::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        finishFilling();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The builder refers to `platform`, which must outlive it, but keeps its own copy of `url`.
PaneBuilder vocabularyPaneBuilder(platform::Platform& platform, std::function<std::filesystem::path()> url)
{
    return [&platform, url](const PaneContext& context) -> std::unique_ptr<PaneContent> {
        return std::make_unique<VocabularyContent>(platform, url(), context.environment);
    };
}

} // namespace velmot::ui
