/*
 * Builds the pane for dictation settings and keeps it in step with its models. A content object
 * owns the models and passes them to the widget, whose build steps make the sections and connect
 * each control to a setter of the model. The model answers a change through a subscription to
 * refresh(), which copies the whole state back into the widgets without setting off their
 * handlers. A second subscription, in the content object, passes the keys, the clipboard switch
 * and the recording flag on to the Rephrase model, the paste row's model and the navigation.
 */
#include "velmot/ui/settings/DictationPane.hpp"

#include "velmot/platform/Platform.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/settings/PasteAccessRow.hpp"
#include "velmot/ui/settings/RephraseSection.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velmot::ui {

namespace {

    constexpr std::string_view kKeyNote = "Held down to dictate, ideally a modifier you do not otherwise use. Velmot "
                                          "listens only while it is down.";
    // refresh() swaps this with kIdleNote in the same label: this one while a key is being
    // recorded, the other at rest.
    constexpr std::string_view kRecordingNote = "On the keyboard you type on, press one modifier key on its own and let "
                                                "go. Velmot will listen for whatever key it hears, even one it has no "
                                                "name for.";
    constexpr std::string_view kIdleNote = "Record whichever key suits your keyboard. macOS creates Fn only for Apple "
                                           "keyboards, so pressing Fn on a third-party keyboard sends nothing at all.";
    constexpr std::string_view kHandsFreeNote = "Hold the push-to-talk key and tap this one: the microphone stays open "
                                                "after you let go. Tap the push-to-talk key again to finish, or say the "
                                                "stop phrase.";
    constexpr std::string_view kPhraseNote = "Said at the end of a hands-free take, it finishes the take and is left out "
                                             "of the text.";
    constexpr std::string_view kMicNote = "Opening a microphone takes a moment. Holding it open makes the first word of "
                                          "a take land reliably; letting it close turns the indicator light off between "
                                          "takes.";
    constexpr std::string_view kOverlayNote = "The pill under your text cursor while you dictate, or at the bottom of the "
                                              "screen when the app does not say where its cursor is. It never takes the "
                                              "keyboard from the app you are typing in.";
    constexpr std::string_view kPreviewOn = "The words appear in the overlay while you are still speaking. The text you "
                                            "get is transcribed again when you let go.";
    constexpr std::string_view kPreviewOff = "Shown in the overlay, so it needs the overlay on.";
    constexpr std::string_view kClipboardNote = "Off, Velmot leaves your clipboard alone. A take it could not type "
                                                "(typing failed, another app blocked it, or the focus moved) is copied "
                                                "either way, so \u2318V puts it where you meant. That copy is cleared "
                                                "after two minutes if it is still there. Velmot\u2019s copies stay on "
                                                "this Mac: they are not offered to your iPhone or iPad.";
    constexpr std::string_view kRecallNote = "So Copy Last Transcript in the menu can bring back a take that went astray. "
                                             "Only the latest one, never a history, on this Mac only. Off, it is deleted "
                                             "now and none is kept.";
    constexpr std::string_view kFillersNote = "Removes um, uh, \u00E4h and \u00E4hm before the text is typed.";
    // Title of the extra row after the microphone presets, shown when the model's preset is -1.
    constexpr std::string_view kCustomRow = "Custom (from the settings file)";
    constexpr std::string_view kApplyNext = "Changes apply from the next take.";

    // The key as a field: the key's name in a rounded box, outlined in the theme's ink while a key
    // is being recorded.
    class KeyField final : public PlainLabel {
    public:
        KeyField()
        {
            setFont(platform::qfont({ 15, platform::FontWeight::medium, false, true }));
            setMinimumWidth(150);
            setContentsMargins(12, 8, 12, 8);
        }
        void setRecording(bool recording)
        {
            recording_ = recording;
            setInk(*this, recording ? Studio::current().ink() : Studio::textPrimary);
            update();
        }

    protected:
        // Draws the box first and then lets QLabel put the text on top; the other order would
        // cover the text with the fill.
        void paintEvent(QPaintEvent* event) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            double line = recording_ ? 2 : 1;
            QPainterPath shape;
            // A stroke is centred on its path, so the rectangle is inset by half the pen: 1 for
            // the recording outline of width 2, 0.5 for the normal one of width 1. Without the
            // inset the outer half would be clipped at the widget's edge.
            shape.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 6, 6);
            painter.fillPath(shape, Studio::color(Studio::surface, *this));
            painter.setPen(QPen(Studio::color(recording_ ? Studio::current().ink() : Studio::controlBorder, *this), line));
            painter.drawPath(shape);
            // Qt allows one active painter per widget, and QLabel::paintEvent opens its own, so
            // this one must end first.
            painter.end();
            QLabel::paintEvent(event);
        }

    private:
        bool recording_ = false;
    };

    QCheckBox* toggle(std::string_view title, QWidget* parent)
    {
        auto* box = new QCheckBox(qtext(title), parent);
        box->setFont(platform::qfont({ 13 }));
        return box;
    }

    // Finds the text label inside a note, so that refresh() can change the wording later.
    // findChild returns null when there is no QLabel below the widget, and the result is used as
    // it is, so the note must contain one.
    QLabel* noteLabel(QWidget* note) { return note->findChild<QLabel*>(); }

    // Raises a first letter from a to z by its distance from 'a': for 'r' that is 114 - 97 + 65 =
    // 82, which is 'R'. Empty names and names that start with anything else come back unchanged,
    // and later words keep their case.
    std::string capitalised(std::string name)
    {
        if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    }

    // Owns what the widget only refers to: the two models and the paste row's model. dictation_ is
    // built first because the other two are initialised from its clipboard switch and keys, and
    // the member order below fixes that sequence. The platform, the environment and the navigation
    // are held by reference and must outlive the content.
    class DictationContent final : public PaneContent {
    public:
        DictationContent(platform::Platform& platform, std::ostream& err, const PaneContext& context)
            : platform_(platform)
            , environment_(context.environment)
            , navigation_(context.navigation)
            , canRecord_(context.menuBar && context.menuBar->canRecordHotkey())
            , dictation_(std::make_unique<DictationPaneModel>(platform, context.menuBar, recording_, err))
            , paste_(platform, dictation_->clipboard())
            , rephrase_(std::make_unique<RephraseSectionModel>(platform, dictation_->key(), dictation_->latchKey()))
        {
            // The section and the row follow the pane's key and clipboard switch; the window knows
            // while a key is being recorded, so closing it or leaving the pane ends the recording.
            follow_ = dictation_->onChange([this] {
                rephrase_->setKeys(dictation_->key(), dictation_->latchKey());
                paste_.setClipboard(dictation_->clipboard());
                navigation_.setRecordingKey(recording_);
            });
        }
        QWidget* makeWidget() override
        {
            return new DictationPane(*dictation_, paste_, *rephrase_, canRecord_, environment_, platform_.runLoop);
        }

    protected:
        // The Rephrase model goes on screen after the Dictation model and leaves before it, so
        // disappeared() runs the two steps in reverse.
        void appeared() override
        {
            dictation_.setOnScreen(true);
            rephrase_.setOnScreen(true);
        }
        void disappeared() override
        {
            rephrase_.setOnScreen(false);
            dictation_.setOnScreen(false);
        }

    private:
        platform::Platform& platform_;
        ViewEnvironment& environment_;
        HubNavigation& navigation_;
        bool canRecord_;
        // Declared before dictation_, since members are initialised in this order and the model's
        // constructor is handed this flag.
        bool recording_ = false;
        ModelOnScreen<DictationPaneModel> dictation_;
        PasteAccessRowModel paste_;
        ModelOnScreen<RephraseSectionModel> rephrase_;
        // Last member, so it is destroyed first: the callback it was given uses the models,
        // navigation_ and recording_ above.
        platform::Subscription follow_;
    };

} // namespace

// Without a menu bar only the not-running section and the failure line are made, and the other
// widget pointers stay null; refresh() relies on that by returning early on the same test.
// failure_ is made in both cases, because refresh() writes to it before that test.
DictationPane::DictationPane(DictationPaneModel& model, PasteAccessRowModel& paste, RephraseSectionModel& rephrase,
    bool canRecord, ViewEnvironment& environment, platform::RunLoop& loop, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* stack = paneStack(*this);
    if (!model.hasMenuBar()) {
        notRunning_ = notRunningSection(*stack, "Push-to-talk key", DictationPaneModel::kNotRunning, environment);
    } else {
        buildKeySection(*stack, environment, canRecord);
        buildHandsFree(*stack, environment);
        buildMicrophone(*stack, environment);
        buildTakeSections(*stack, environment, paste);
        rephrase_ = new RephraseSection(rephrase, environment, loop);
        stack->addWidget(rephrase_);
    }
    failure_ = new FailureLine;
    stack->addWidget(failure_);

    changes_ = model.onChange([this] { refresh(); });
    refresh();
}

void DictationPane::buildKeySection(QVBoxLayout& stack, ViewEnvironment& environment, bool canRecord)
{
    auto* section = new HubSection("Push-to-talk key", std::string(kKeyNote), environment);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Stored as a QLabel*, since KeyField is local to this source; refresh() casts it back, so no
    // other kind of label may be assigned here.
    keyField_ = new KeyField;
    row->addWidget(keyField_);
    // record_ stays null when recording is not possible, and refresh() tests for that.
    if (canRecord) {
        record_ = actionButton(QStringLiteral("Record a Key"), [this] { model_.toggleRecording(); });
        row->addWidget(record_);
    }
    row->addStretch(1);
    section->content()->addLayout(row);
    keyWarning_ = new SymbolLine("exclamationmark.triangle.fill", Studio::errorInk);
    section->content()->addWidget(keyWarning_);
    auto* note = hubNote("", false);
    keyNote_ = noteLabel(note);
    section->content()->addWidget(note);
    // Both the note's outer widget and its label are kept: refresh() hides the whole of it when
    // there is nothing to say, so no empty gap is left in the layout.
    stickyBox_ = hubNote("", false);
    stickyNote_ = noteLabel(stickyBox_);
    section->content()->addWidget(stickyBox_);
    stack.addWidget(section);
}

void DictationPane::buildHandsFree(QVBoxLayout& stack, ViewEnvironment& environment)
{
    auto* section = new HubSection("Hands-free", std::nullopt, environment);
    auto* content = section->content();
    sticky_ = toggle("Go hands-free with a second key", this);
    QObject::connect(sticky_, &QCheckBox::toggled, this, [this](bool on) { model_.setSticky(on); });
    content->addWidget(sticky_);
    // Left empty here; refreshLatchRows() fills it from the model's options, and fills it anew
    // when they change.
    latchList_ = new QVBoxLayout;
    latchList_->setContentsMargins(20, 0, 0, 0);
    latchList_->setSpacing(4);
    content->addLayout(latchList_);
    content->addWidget(hubNote(std::string(kHandsFreeNote), true));

    content->addWidget(new Divider(4));
    phraseOn_ = toggle("Finish a hands-free take by saying a phrase", this);
    QObject::connect(phraseOn_, &QCheckBox::toggled, this, [this](bool on) { model_.setPhraseOn(on); });
    content->addWidget(phraseOn_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 0, 0);
    row->setSpacing(8);
    phrase_ = entryField(qtext(DictationPaneModel::kDefaultPhrase), 220, QStringLiteral("Stop phrase"),
        [this](std::string text) { model_.setPhrase(std::move(text)); }, [this] { model_.savePhrase(); });
    row->addWidget(phrase_, 1);
    phraseSave_ = actionButton(QStringLiteral("Save"), [this] { model_.savePhrase(); });
    row->addWidget(phraseSave_);
    row->addStretch(1);
    content->addLayout(row);
    content->addWidget(hubNote(std::string(kPhraseNote), true));
    stack.addWidget(section);
}

void DictationPane::buildMicrophone(QVBoxLayout& stack, ViewEnvironment& environment)
{
    auto* section = new HubSection("Keep the microphone open", std::nullopt, environment);
    auto* group = new QButtonGroup(this);
    auto titles = MenuBarController::micPresetTitles();
    // The custom row goes in after the presets, so a preset's row index is also its preset number.
    // With three presets, rows 0 to 2 would be the presets and row 3 the custom one.
    titles.emplace_back(kCustomRow);
    for (size_t index = 0; index < titles.size(); ++index) {
        auto* row = new QRadioButton(QString::fromStdString(titles[index]));
        row->setFont(platform::qfont({ 13 }));
        group->addButton(row);
        micRows_.push_back(row);
        section->content()->addWidget(row);
        // The custom row gets no handler: it only reports a value from outside this list, and
        // there is no preset number to write for it.
        if (index >= MenuBarController::micPresetTitles().size())
            continue;
        // The row's own signal, which a quiet check from the model does not send.
        QObject::connect(row, &QRadioButton::toggled, this, [this, index](bool on) {
            // Choosing a row also turns the previous one off, which sends the signal with false;
            // only the row turned on writes to the model.
            if (on)
                model_.setMicPreset(static_cast<int>(index));
        });
    }
    section->content()->addWidget(hubNote(std::string(kMicNote), true));
    stack.addWidget(section);
}

void DictationPane::buildTakeSections(QVBoxLayout& stack, ViewEnvironment& environment, PasteAccessRowModel& paste)
{
    auto* speaking = new HubSection("While you speak", std::string(kApplyNext), environment);
    overlay_ = toggle("Show the recording overlay", this);
    QObject::connect(overlay_, &QCheckBox::toggled, this, [this](bool on) { model_.setOverlay(on); });
    speaking->content()->addWidget(overlay_);
    speaking->content()->addWidget(hubNote(std::string(kOverlayNote), true));
    preview_ = toggle("Live preview", this);
    QObject::connect(preview_, &QCheckBox::toggled, this, [this](bool on) { model_.setPreview(on); });
    speaking->content()->addWidget(preview_);
    auto* previewNote = hubNote("", true);
    previewNote_ = noteLabel(previewNote);
    speaking->content()->addWidget(previewNote);
    stack.addWidget(speaking);

    auto* after = new HubSection("After a take", std::string(kApplyNext), environment);
    auto* content = after->content();
    clipboard_ = toggle("Also copy each transcript to the clipboard", this);
    QObject::connect(clipboard_, &QCheckBox::toggled, this, [this](bool on) { model_.setClipboard(on); });
    content->addWidget(clipboard_);
    content->addWidget(hubNote(std::string(kClipboardNote), true));
    // The row works over its own model, which DictationContent keeps in step with the clipboard
    // switch above.
    pasteRow_ = new PasteAccessRow(paste);
    content->addWidget(pasteRow_);
    content->addWidget(new Divider(4));
    recall_ = toggle("Keep the last transcript for 24 hours", this);
    QObject::connect(recall_, &QCheckBox::toggled, this, [this](bool on) { model_.setRecall(on); });
    content->addWidget(recall_);
    content->addWidget(hubNote(std::string(kRecallNote), true));
    fillers_ = toggle("Clean up fillers", this);
    QObject::connect(fillers_, &QCheckBox::toggled, this, [this](bool on) { model_.setRemoveFillers(on); });
    content->addWidget(fillers_);
    content->addWidget(hubNote(std::string(kFillersNote), true));
    stack.addWidget(after);
}

// Brings the rows for the second key in line with the model in two steps: rebuild the buttons if
// the list of names differs, then set the enabled and checked state of each. latchRows_ and
// latchNames_ run in parallel, so row i belongs to name i.
void DictationPane::refreshLatchRows()
{
    std::vector<std::string> names;
    for (const auto& option : model_.key().latchOptions())
        names.push_back(option.name);
    // An unchanged list keeps its buttons, so a refresh does not take the focus away from a row in
    // use by deleting it.
    if (names != latchNames_) {
        // Deleting a button also takes it out of its layout and group. latchGroup_ is null the
        // first time, and deleting null does nothing.
        for (auto* row : latchRows_)
            delete row;
        latchRows_.clear();
        delete latchGroup_;
        latchGroup_ = new QButtonGroup(this);
        auto* group = latchGroup_;
        for (const auto& name : names) {
            auto* row = new QRadioButton(QString::fromStdString(capitalised(name)));
            row->setFont(platform::qfont({ 13 }));
            row->setObjectName(QString::fromStdString(name));
            group->addButton(row);
            // The name is captured by copy, since the loop's reference must not be used after the
            // list it points into has been replaced.
            QObject::connect(row, &QRadioButton::toggled, this, [this, name](bool on) {
                if (on)
                    model_.setLatch(name);
            });
            latchList_->addWidget(row);
            latchRows_.push_back(row);
        }
        latchNames_ = std::move(names);
    }
    // An empty name checks no row, which an exclusive group would not allow.
    if (latchGroup_)
        latchGroup_->setExclusive(false);
    for (size_t index = 0; index < latchRows_.size(); ++index) {
        latchRows_[index]->setEnabled(model_.sticky());
        checkQuietly(*latchRows_[index], latchNames_[index] == model_.latch());
    }
    // The group can be null here: if the model offers no options at first, the empty list equals
    // the empty latchNames_ and no group is made.
    if (latchGroup_)
        latchGroup_->setExclusive(true);
}

// Copies the model's state into the widgets after a change. Switches and rows are set through the
// quiet helper, so writing one does not run its toggled handler and send the same value back to
// the model.
void DictationPane::refresh()
{
    failure_->setText(model_.failure());
    if (!model_.hasMenuBar())
        return;
    bool recording = model_.recording();
    keyField_->setText(QString::fromStdString(model_.keyText()));
    static_cast<KeyField*>(keyField_)->setRecording(recording);
    if (record_) {
        record_->setText(recording ? QStringLiteral("Cancel") : QStringLiteral("Record a Key"));
        // Must follow setText, which in Qt replaces a button's shortcut with the one from the
        // text's mnemonic, or with none. Escape triggers the button only while it reads Cancel;
        // the empty sequence releases the key again.
        record_->setShortcut(recording ? QKeySequence(Qt::Key_Escape) : QKeySequence());
    }
    keyWarning_->setText(model_.keyWarning());
    keyNote_->setText(qtext(recording ? kRecordingNote : kIdleNote));
    auto sticky = model_.stickyKeysNote();
    stickyNote_->setText(QString::fromStdString(sticky.value_or("")));
    stickyBox_->setVisible(sticky.has_value());

    checkQuietly(*sticky_, model_.sticky());
    refreshLatchRows();
    checkQuietly(*phraseOn_, model_.phraseOn());
    textQuietly(*phrase_, model_.phrase());
    phrase_->setEnabled(model_.phraseOn());
    phraseSave_->setEnabled(model_.canSavePhrase());

    int preset = model_.micPreset();
    for (size_t index = 0; index < micRows_.size(); ++index) {
        // The row's number, or -1 for the last row. With three presets there are four rows: index
        // 2 gives 2 + 1 < 4, so the tag is 2; index 3 gives 3 + 1 < 4, which is false, so the tag
        // is -1 and matches the model's value for the custom row.
        int tag = index + 1 < micRows_.size() ? static_cast<int>(index) : -1;
        checkQuietly(*micRows_[index], tag == preset);
    }
    // There is always a last row to ask, as the custom one is added whatever the presets are; it
    // is hidden while a preset is in force.
    micRows_.back()->setVisible(preset == -1);

    checkQuietly(*overlay_, model_.overlay());
    checkQuietly(*preview_, model_.preview());
    // The preview is shown in the overlay, so its switch is locked while the overlay is off; its
    // check mark still follows the model's value.
    preview_->setEnabled(model_.overlay());
    previewNote_->setText(qtext(model_.overlay() ? kPreviewOn : kPreviewOff));
    checkQuietly(*clipboard_, model_.clipboard());
    checkQuietly(*recall_, model_.recall());
    checkQuietly(*fillers_, model_.removeFillers());
}

// The platform and the stream are captured by reference, so both must outlive the builder and the
// content it makes.
PaneBuilder dictationPaneBuilder(platform::Platform& platform, std::ostream& err)
{
    return [&platform, &err](const PaneContext& context) -> std::unique_ptr<PaneContent> {
        return std::make_unique<DictationContent>(platform, err, context);
    };
}

} // namespace velmot::ui
