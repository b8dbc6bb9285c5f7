// The Dictation, Model and Vocabulary panes in the real settings window, offscreen, with the
// agent's menu bar: what each shows from the settings file, the menu bar and the disk, what the
// person's clicks and typing write, a key recording the window ends, the Rephrase section's
// narrowest width, and the gallery pictures of each pane.

#include "ui/Contrast.hpp"
#include "ui/Gallery.hpp"
#include "ui/QtTestApp.hpp"
#include "ui/SettingsHub.hpp"
#include "ui/ShownText.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/input/FocusTarget.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/settings/DictationPane.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/settings/ModelPane.hpp"
#include "velmot/ui/settings/PaneParts.hpp"
#include "velmot/ui/settings/PasteAccessRow.hpp"
#include "velmot/ui/settings/RephraseSection.hpp"
#include "velmot/ui/settings/VocabularyPane.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include "FakeOMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace velmot::ui {
namespace {

namespace fs = std::filesystem;
using platform::AccessBehavior;

// `actions` with a setting applied to nothing.
std::unique_ptr<MenuBarController> menuBar(platform::sim::SimEnvironment& env, MenuBarController::Actions actions = {})
{
    // This replaces an onApply passed in by the caller, so a test cannot watch settings being
    // applied through that action. It reads menu->settings() instead, as the Dictation test does
    // after picking a preset.
    actions.onApply = [](const MenuBarController::Settings&) { };
    // The controller is handed the address of env's status bar, so env has to outlive it. The Fn
    // key given here is what the key field shows as "Fn" until a test records another one.
    return std::make_unique<MenuBarController>(MenuBarController::Settings { Hotkey::fn(), std::nullopt, 30, false, "parakeet-tdt-0.6b" },
        env.platform(), &env.statusBar(), 26, MenuBarController::Windows { [](std::optional<HubPane>) { }, [] { return false; } },
        std::move(actions));
}

// What the window is handed: made before it and gone after it. A key recorded from the menu bar
// waits in `capture`.
struct PaneInputs {
    // The menu is built while `capture` and `cancels`, declared after it, do not exist yet. That
    // works because recording() just packs lambdas that touch them later, so neither action may
    // run during the controller's construction.
    explicit PaneInputs(platform::sim::SimEnvironment& env)
        : menu(menuBar(env, recording()))
    {
    }
    // Both lambdas hold `this`, so the object has to stay at the address where it was built:
    // moving it would leave the menu bar calling into the old place.
    MenuBarController::Actions recording()
    {
        MenuBarController::Actions actions;
        // Nothing is recorded here. The callback is kept so that the test decides when the key
        // arrives, by calling `capture` itself with a HotkeyCaptured.
        actions.onRecordHotkey = [this](std::function<void(const HotkeyCaptured&)> done) { capture = std::move(done); };
        // Counted rather than flagged, but the test asks for at least one cancel, so a second
        // cancel on the way out of the pane is allowed.
        actions.onCancelRecordHotkey = [this] { ++cancels; };
        return actions;
    }

    // A stream cannot be copied, so the Dictation pane's builder works on this very object. It
    // therefore belongs to the base that is destroyed after the window.
    std::ostringstream err;
    std::unique_ptr<MenuBarController> menu;
    // Empty until the pane starts a recording. Calling an empty std::function throws, which is why
    // the test asserts on it before it hands a key over.
    std::function<void(const HotkeyCaptured&)> capture;
    int cancels = 0;
};

// The settings window with the three panes, on the environment's clock.
struct Panes : PaneInputs, test::SettingsHub {
    // The order of the two bases carries the lifetimes: PaneInputs is built first, so `err` and
    // `menu` exist when the builders are made, and it is destroyed last. The vocabulary builder
    // gets a function rather than a path, so the file's place is looked up when that function is
    // called.
    Panes(platform::sim::SimEnvironment& env, ViewEnvironment& environment)
        : PaneInputs(env)
        , SettingsHub(env, environment,
              { { HubPane::dictation, dictationPaneBuilder(env.platform(), err) },
                  { HubPane::vocabulary,
                      vocabularyPaneBuilder(env.platform(), [] { return VocabularyCorrector::resolvedURL(); }) },
                  { HubPane::model, modelPaneBuilder(env.platform()) } })
    {
    }
    // The current theme is static state that would carry over into the next test in the process.
    // This body runs before either base is torn down, so the window still exists when the theme is
    // put back.
    ~Panes() { Studio::setCurrent(Studio::Theme::named("ocean")); }

    // Opens the pane with the menu bar attached, then lets shown() drain the queues before it
    // looks. The result is nullptr when the content on show is not a `Pane`, so tests assert on it
    // before use.
    template <class Pane> Pane* open(HubPane pane)
    {
        hub.open(pane, menu.get());
        return shown<Pane>();
    }
    // The pane open in the window on screen, the app's active window; nullptr when it is not.
    template <class Pane> Pane* openActive(HubPane pane)
    {
        // This local hides the member template shown() for the rest of the method. The window is
        // shown and activated even when it is null; the null is then returned without waiting.
        auto* shown = open<Pane>(pane);
        auto* top = hub.window();
        top->show();
        // No person clicks the window here, so it is activated by hand. Qt gives the keyboard
        // focus to a widget of the active window, so tests that read QApplication::focusWidget()
        // need this, and open() alone is not enough for them.
        QApplication::setActiveWindow(top);
        return shown && QTest::qWaitForWindowActive(top) ? shown : nullptr;
    }
};

// The ground each test stands on. It is declared before Panes, so it is destroyed after the window
// that uses its environment. Its own members also stand in order of need: the pump takes env's run
// loop, and the display settings take env's workspace.
struct Scene {
    // Qt allows no widget before the application object exists, so a Scene has to be made before
    // any Panes, pane or row in the same test.
    Scene() { test::qtApp(); }
    // Reads the file afresh on each call, so a result kept in a variable does not follow later
    // clicks. Parsing throws when the text is not JSON, so call this once something has been
    // written.
    nlohmann::json settings() { return nlohmann::json::parse(testing::contents(Config::path())); }

    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ViewEnvironment environment { env.platform().workspace };
};

// Types each line and Return after it.
void typeLines(QPlainTextEdit* editor, std::initializer_list<const char*> lines)
{
    // An empty string types nothing and leaves just the Return. So { "", "Canton" } first ends the
    // line the caret is on and then adds "Canton" as a line of its own.
    for (const char* line : lines) {
        QTest::keyClicks(editor, line);
        QTest::keyClick(editor, Qt::Key_Return);
    }
}

// The labels of the rows on offer, in order. isHidden() asks whether a row itself was hidden, not
// whether it is on screen, so the answer does not depend on the window being shown.
std::vector<std::string> texts(const std::vector<QRadioButton*>& rows)
{
    std::vector<std::string> out;
    for (auto* row : rows)
        if (!row->isHidden())
            out.push_back(row->text().toStdString());
    return out;
}

TEST(SettingsPanesTest, dictationShowsTheFileAndWritesEachSwitch)
{
    Scene scene;
    // Written before the pane is opened, so that these values are what it starts from. They are
    // chosen to differ from what the clicks below leave behind.
    testing::writeFile(Config::path(), R"({"overlay": false, "latch_key": "control", "keep_fillers": true})");
    Panes window(scene.env, scene.environment);
    // settings() is copied, changed and set back as a whole. The idle time comes from the menu bar
    // here and not from the file, which has no key for it.
    auto settings = window.menu->settings();
    settings.idleSeconds = 45;
    window.menu->setSettings(settings);
    auto* pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->keyField()->text(), QStringLiteral("Fn"));
    EXPECT_TRUE(pane->handsFree()->isChecked());
    // The indexes used below rest on this order: row 1 is Control, the latch in the file, and row
    // 3 is Option, which is clicked later and stored as "option".
    EXPECT_EQ(texts(pane->latchRows()), (std::vector<std::string> { "Shift", "Control", "Command", "Option" }));
    EXPECT_TRUE(pane->latchRows()[1]->isChecked());
    EXPECT_FALSE(pane->previewSwitch()->isEnabled()) << "the preview needs the overlay";
    EXPECT_EQ(pane->previewNote()->text(), QStringLiteral("Shown in the overlay, so it needs the overlay on."));
    // The switch is the reverse of the stored key: keep_fillers true shows the clean-up as off,
    // and clicking it on writes keep_fillers false.
    EXPECT_FALSE(pane->fillersSwitch()->isChecked());
    EXPECT_EQ(texts(pane->micRows()).back(), "Custom (from the settings file)") << "45 s is no preset";

    // The preview switch has to follow in the same turn: nothing is settled between this click and
    // the check.
    pane->overlaySwitch()->click();
    EXPECT_TRUE(pane->previewSwitch()->isEnabled());
    // Row 1 is the 30 second preset. Picking it replaces the 45 in the menu bar's settings, and
    // with that the extra row has no value left to stand for, which leaves the four presets.
    pane->micRows()[1]->click();
    EXPECT_EQ(window.menu->settings().idleSeconds, 30);
    EXPECT_EQ(texts(pane->micRows()).size(), 4u) << "the custom row goes once a preset is picked";
    pane->latchRows()[3]->click();
    pane->fillersSwitch()->click();
    // One reading after all the clicks, so it also shows that each write kept the keys written
    // before it.
    auto written = scene.settings();
    EXPECT_EQ(written["overlay"], true);
    EXPECT_EQ(written["keep_fillers"], false);
    EXPECT_EQ(written["latch_key"], "option");

    // The stop phrase: saved trimmed; off, stored empty with the field kept; emptied, the default.
    EXPECT_TRUE(pane->phraseSwitch()->isChecked());
    // The field holds what is stored, so there is nothing to save yet.
    EXPECT_FALSE(pane->phraseSave()->isEnabled());
    pane->phraseField()->selectAll();
    // The selected text is replaced, not added to. The spaces around the word are there to tell
    // the field's text from the stored one: the field keeps "  roger  " and the file gets "roger".
    QTest::keyClicks(pane->phraseField(), "  roger  ");
    EXPECT_TRUE(pane->phraseSave()->isEnabled());
    pane->phraseSave()->click();
    EXPECT_EQ(scene.settings()["stop_phrase"], "roger");
    // Field and file still differ by the spaces, so the button can be off here only if the
    // comparison is made on the trimmed text.
    EXPECT_FALSE(pane->phraseSave()->isEnabled()) << "nothing new to save";
    pane->phraseSwitch()->click();
    // An empty string in the file is how "off" is stored. The field's text is left alone so that
    // switching on again has a phrase to return to.
    EXPECT_EQ(scene.settings()["stop_phrase"], "");
    EXPECT_FALSE(pane->phraseField()->isEnabled());
    EXPECT_EQ(pane->phraseField()->text(), QStringLiteral("  roger  "));
    pane->phraseSwitch()->click();
    // The switch is on again before the field is emptied. Since an empty phrase in the file means
    // off, Return on an empty field cannot store it as it stands: the default goes into both the
    // file and the field.
    pane->phraseField()->selectAll();
    QTest::keyClick(pane->phraseField(), Qt::Key_Backspace);
    QTest::keyClick(pane->phraseField(), Qt::Key_Return);
    EXPECT_EQ(scene.settings()["stop_phrase"], "over and out");
    EXPECT_EQ(pane->phraseField()->text(), QStringLiteral("over and out"));
}

TEST(SettingsPanesTest, theClipboardSwitchMovesThePasteRowAtOnce)
{
    Scene scene;
    // Set before the window is made, so the row starts in the state where access was never asked
    // for, the one that offers the Ask button.
    scene.env.pasteboards().generalBoard().setBehavior(AccessBehavior::defaultBehavior);
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* row = pane->pasteRow();
    EXPECT_TRUE(row->title()->text().startsWith(QStringLiteral("Paste instead")));
    EXPECT_FALSE(row->askButton()->isHidden());
    // Exactly one thing is opened by the click, which also shows that opening the pane had opened
    // nothing by itself.
    row->openButton()->click();
    ASSERT_EQ(scene.env.workspace().opened().size(), 1u);

    // No settle follows: the row has to change its title and lose its button within the click.
    // "Paste instead" and "Pastes instead" differ by one letter, so the checks compare the start
    // of the title, not a part of it.
    pane->clipboardSwitch()->click();
    EXPECT_TRUE(row->title()->text().startsWith(QStringLiteral("Pastes instead")));
    // Either the button is hidden itself or something between it and the row is. Both count as
    // gone.
    EXPECT_TRUE(row->openButton()->isHidden() || !row->openButton()->isVisibleTo(row));
    EXPECT_EQ(scene.settings()["clipboard"], true);
}

TEST(SettingsPanesTest, aKeyRecordedInTheWindowAndOneCancelledByLeavingThePane)
{
    Scene scene;
    // The latch starts as Shift so that recording Right Shift further down collides with it.
    testing::writeFile(Config::path(), R"({"sticky_hold": true, "latch_key": "shift"})");
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->recordButton(), nullptr);

    // This starts a recording that is never given a key. Leaving the pane has to end it, or the
    // menu bar would go on listening with no field to show the result.
    pane->recordButton()->click();
    EXPECT_EQ(pane->keyField()->text(), QStringLiteral("Press a key, then let go\u2026"));
    EXPECT_EQ(pane->recordButton()->text(), QStringLiteral("Cancel"));
    // The recording state is kept in the window's navigation as well as in the pane, so the window
    // can end a recording when another pane is chosen.
    EXPECT_TRUE(window.navigation.recordingKey()) << "the window knows";
    window.hub.tabs()->select(HubPane::model);
    window.settle();
    EXPECT_GE(window.cancels, 1);
    EXPECT_FALSE(window.navigation.recordingKey());

    // The pane is fetched again rather than reusing the pointer from before the switch, since
    // leaving a pane may replace its content.
    pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->recordButton()->text(), QStringLiteral("Record a Key"));
    pane->recordButton()->click();
    ASSERT_TRUE(window.capture);
    // The lookup is dereferenced unchecked, so the name has to be one that Hotkey knows.
    auto rightShift = *Hotkey::named("right-shift");
    // Plays the part of the menu bar reporting the key. The settle after it lets the pane take the
    // result and end the recording before anything is checked.
    window.capture(HotkeyCaptured(rightShift));
    window.settle();
    EXPECT_FALSE(window.navigation.recordingKey());
    auto label = rightShift.label();
    // The label begins in lower case where the field shows a capital. The cast matters because
    // toupper has undefined behaviour for a negative char, which plain char can be.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    EXPECT_EQ(pane->keyField()->text().toStdString(), label);
    // The latch was Shift, which the new key uses: the first option of the new key is taken, and
    // the Rephrase section no longer offers Shift.
    EXPECT_FALSE(pane->latchRows().empty());
    EXPECT_TRUE(pane->latchRows()[0]->isChecked());
    // The entries are compared by their stored data, not by their displayed names, so a change of
    // wording in the picker cannot make this pass by accident.
    auto* modifiers = pane->rephrase()->modifierPicker();
    for (int i = 0; i < modifiers->count(); ++i)
        EXPECT_NE(modifiers->itemData(i).toString(), QStringLiteral("shift"));
}

TEST(SettingsPanesTest, aWheelOverAPickerWithoutFocusScrollsThePageAndChangesNothing)
{
    Scene scene;
    testing::writeFile(Config::path(), R"({"rephrase": true})");
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* top = window.hub.window();
    // Scroll ranges come from a finished layout, so the window is shown and settled before the
    // scroll bar is read.
    top->show();
    window.settle();
    QScrollArea* page = nullptr;
    for (auto* holder = pane->parentWidget(); holder && !page; holder = holder->parentWidget())
        page = qobject_cast<QScrollArea*>(holder);
    ASSERT_NE(page, nullptr);
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the pane is taller than its window";
    // The whole file is compared at the end, so a write to any key would be noticed, not just one
    // to the two pickers' own keys.
    auto before = testing::contents(Config::path());

    for (auto* picker : { pane->rephrase()->modifierPicker(), pane->rephrase()->timeoutPicker() }) {
        SCOPED_TRACE(picker->currentText().toStdString());
        ASSERT_FALSE(picker->hasFocus());
        // Both values are read anew for each picker, because the first notch has already moved the
        // page. The page therefore needs room for two notches.
        int index = picker->currentIndex(), scrolled = page->verticalScrollBar()->value();
        QPointF at(picker->width() / 2.0, picker->height() / 2.0);
        // One notch downwards of an ordinary mouse wheel: an angle delta of -120, no pixel delta
        // and no scroll phase.
        QWheelEvent notch(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        // Qt offers a wheel event to the receiver first and passes it on to the parents when it is
        // ignored. That is how the notch reaches the scroll area, provided the unfocused picker
        // does not accept it.
        QApplication::sendEvent(picker, &notch);
        window.settle();
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_GT(page->verticalScrollBar()->value(), scrolled) << "the page scrolls instead";
    }
    EXPECT_EQ(testing::contents(Config::path()), before);
}

// Where a label's text stands inside it, in `pane`'s space: the lines its width gives, placed by
// its vertical alignment.
QRect textBox(const QLabel& label, const QWidget& pane)
{
    // Labels are often taller than their text, so measuring to a label's edge would count its
    // empty space as gap. This finds the text itself: the rectangle spans the label's full inner
    // width but just the height of its lines. `pane` has to be an ancestor of the label for the
    // mapping to hold.
    QRect inside = label.contentsRect();
    // The font metrics take alignment and wrapping in one flag word. Without the wrap flag, a note
    // of three lines would be measured as one.
    int flags = int(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    int height = label.fontMetrics().boundingRect(inside, flags, label.text()).height();
    int top = inside.top();
    // With 40 pixels inside and text 16 high, centred text starts 12 down and bottom-aligned text
    // 24 down. Any other alignment leaves it at the top.
    if (label.alignment() & Qt::AlignVCenter)
        top += (inside.height() - height) / 2;
    else if (label.alignment() & Qt::AlignBottom)
        top += inside.height() - height;
    return QRect(label.mapTo(&pane, QPoint(inside.left(), top)), QSize(inside.width(), height));
}

// The pane at the window's size: from each control to the text of the note under it, one gap
// throughout, as in every other section of the pane.
TEST(SettingsPanesTest, theDictationPaneKeepsOneGapFromEachControlToItsNote)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    window.hub.window()->show();
    window.settle();

    // Finds a visible widget by the start of its text, buttons before labels. Hidden ones are
    // passed over because they may have no valid place. The return type is spelled out since the
    // branches yield different pointer types.
    auto find = [&](const QString& start) -> QWidget* {
        for (auto* button : pane->findChildren<QAbstractButton*>())
            if (button->isVisible() && button->text().startsWith(start))
                return button;
        for (auto* label : pane->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(start))
                return label;
        return nullptr;
    };
    struct Pair {
        const char* control;
        const char* note;
    };
    // The microphone's rows end with the last preset while the setting is one of them.
    const Pair pairs[] = {
        { "Show the recording overlay", "The pill under your text cursor" },
        { "Live preview", "The words appear in the overlay" },
        { "Always on (indicator stays lit)", "Opening a microphone takes a moment" },
        { "Also copy each transcript", "Off, Velmot leaves your clipboard alone" },
        { "Keep the last transcript", "So Copy Last Transcript" },
        { "Clean up fillers", "Removes um, uh" },
    };
    // The first pair sets the measure and each later gap is held against that one, not against its
    // neighbour, so small differences cannot add up down the pane. With a first gap of 6, the
    // others may be 5 to 7.
    std::optional<int> first;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.control);
        auto* control = find(QString::fromUtf8(pair.control));
        // The cast also guards the lookup: if the note's opening words matched a button, this
        // would be null and the test would stop instead of measuring the wrong thing.
        auto* note = qobject_cast<QLabel*>(find(QString::fromUtf8(pair.note)));
        ASSERT_NE(control, nullptr);
        ASSERT_NE(note, nullptr);
        // The point at y = height() is the first one below the control, so a note whose text
        // touched it would give a gap of 0.
        int bottom = control->mapTo(pane, QPoint(0, control->height())).y();
        int gap = textBox(*note, *pane).top() - bottom;
        if (!first)
            first = gap;
        EXPECT_NEAR(gap, *first, 1) << "from \"" << pair.control << "\" to its note";
    }
    // Laid out on its own at its width, as the gallery draws it, the pane asks for no more height
    // than its lines take there: no gap opens wider between a heading and its card.
    EXPECT_LE(pane->minimumSizeHint().height(), pane->heightForWidth(pane->width()));
}

TEST(SettingsPanesTest, triggerWordsAreSavedWhenTheFieldIsLeft)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    // The saving hangs on focus leaving a field, and focus moves between widgets just in an active
    // window, so open() would not do here.
    auto* pane = window.openActive<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* shorter = pane->rephrase()->wordsField(RephraseStyle::shorter);
    shorter->setFocus(Qt::OtherFocusReason);
    window.settle();
    // Split at the commas this gives " brief", "", " short " and " ". Trimmed, and without the
    // empty ones, "brief" and "short" are left.
    QTest::keyClicks(shorter, " brief,, short , ");
    // The test wrote no settings file itself, so the mere existence of one would show that
    // something was saved too early.
    EXPECT_FALSE(fs::exists(Config::path())) << "typing alone saves nothing";
    pane->rephrase()->wordsField(RephraseStyle::email)->setFocus(Qt::OtherFocusReason);
    window.settle();
    EXPECT_EQ(scene.settings()["rephrase_words_shorter"], nlohmann::json({ "brief", "short" }));

    // Return saves as well; emptied, the key goes and the defaults apply again.
    auto* email = pane->rephrase()->wordsField(RephraseStyle::email);
    // The email field already has the focus from the step above, and Return saves it without the
    // focus leaving.
    QTest::keyClicks(email, "as mail");
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_EQ(scene.settings()["rephrase_words_email"], nlohmann::json({ "as mail" }));
    // Focus goes from the email field to this one, so the email words pass through a second save
    // on leaving and have to come out unchanged.
    shorter->setFocus(Qt::OtherFocusReason);
    window.settle();
    shorter->selectAll();
    QTest::keyClick(shorter, Qt::Key_Backspace);
    // The emptied field still has the focus and Return was not pressed, so the close is the one
    // thing left that can save it.
    window.hub.window()->close();
    window.settle();
    EXPECT_FALSE(scene.settings().contains("rephrase_words_shorter")) << "closing the window saves the focused field";
    EXPECT_EQ(scene.settings()["rephrase_words_email"], nlohmann::json({ "as mail" }));
}

TEST(SettingsPanesTest, theRephraseSectionStaysNarrowWithAVeryLongModelName)
{
    Scene scene;
    // A run of one letter has no place to break, so the name cannot be wrapped to fit and the
    // picker itself has to give way.
    const std::string longName(75, 'm');
    // Declared before the host widget, so it is destroyed after the section that refers to it.
    RephraseSectionModel model(scene.env.platform(), Hotkey::fn(), std::nullopt,
        RephraseSectionModel::Preset { std::nullopt, { longName } });
    // The file is written after the model is made but before load(), which is the call that picks
    // the chosen name up from it.
    testing::writeFile(Config::path(), R"({"rephrase_model": "omlx:)" + longName + R"("})");
    model.load();
    QWidget host;
    auto* section = new RephraseSection(model, scene.environment, scene.env.runLoop(), &host);
    ASSERT_EQ(section->modelPicker()->currentData().toString().toStdString(), "omlx:" + longName);
    // The offered width of 10 is less than the section can use, so the answer is the narrowest it
    // can be. Half the largest int stands for unlimited height and leaves room to add to it
    // without overflow.
    auto narrowest = section->fittingSize({ 10, std::numeric_limits<int>::max() / 2 });
    // The same width that PaneShot leaves a pane further down: 600 less a margin of 24 on either
    // side.
    EXPECT_LE(narrowest.width(), 552);
    EXPECT_GT(narrowest.height(), 0);

    host.show();
    // The section is given its narrowest size by hand, since the host has no layout to do it. The
    // row then has to choose the arrangement that limits the picker.
    section->setGeometry(0, 0, narrowest.width(), narrowest.height());
    EXPECT_FALSE(section->modelRow()->natural());
    EXPECT_LE(section->modelPicker()->width(), FirstThatFits::kLimited);
    EXPECT_LE(section->modelPicker()->geometry().right(), section->modelRow()->width()) << "inside its row";
    // The picker's own width and 400 more for what stands beside it, so the natural arrangement
    // fits. This also shows that the row switches back and does not stay limited once it has been
    // narrow.
    auto wide = section->modelPicker()->sizeHint().width() + 400;
    section->setGeometry(0, 0, wide, section->fittingSize({ wide, 0 }).height());
    EXPECT_TRUE(section->modelRow()->natural()) << "with room the picker takes its own width";
    EXPECT_EQ(section->modelPicker()->width(), section->modelPicker()->sizeHint().width());
}

TEST(SettingsPanesTest, thePasteRowInEachAccessState)
{
    Scene scene;
    struct Case {
        const char* name;
        AccessBehavior behavior;
        bool clipboard;
        std::string_view icon;
        bool open, ask, steps;
    };
    // The Ask button belongs to the first state alone, where access was never asked for. The last
    // row pairs a denied access with the clipboard copy: the copy wins, and the row shows the same
    // check mark as an allowed access.
    const Case cases[] = {
        { "never asked", AccessBehavior::defaultBehavior, false, "keyboard", true, true, true },
        { "ask", AccessBehavior::ask, false, "keyboard", true, false, true },
        { "denied", AccessBehavior::alwaysDeny, false, "keyboard", true, false, true },
        { "allowed", AccessBehavior::alwaysAllow, false, "checkmark.circle", false, false, false },
        { "copied anyway", AccessBehavior::alwaysDeny, true, "checkmark.circle", false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the model is made, since each case checks the row as it first appears.
        scene.env.pasteboards().generalBoard().setBehavior(c.behavior);
        PasteAccessRowModel model(scene.env.platform(), c.clipboard);
        PasteAccessRow row(model);
        EXPECT_EQ(row.icon()->name(), c.icon);
        // The row is never put on screen, so isVisible() would be false for each of its children.
        // isVisibleTo() asks whether the child would show if the row did.
        EXPECT_EQ(row.openButton()->isVisibleTo(&row), c.open);
        EXPECT_EQ(row.askButton()->isVisibleTo(&row), c.ask);
        EXPECT_EQ(row.steps()->parentWidget()->isVisibleTo(&row), c.steps);
        EXPECT_EQ(row.title()->text().toStdString(), PasteAccess::row(c.behavior, c.clipboard).title);
    }

    // Asked now, the person allows it: the row reads the access again and switches.
    scene.env.pasteboards().generalBoard().setBehavior(AccessBehavior::defaultBehavior);
    // Made while access was still unasked. The board then changes underneath it, so the row is out
    // of date until the button is clicked, and the check mark can come just from reading the
    // access again.
    PasteAccessRowModel model(scene.env.platform(), false);
    PasteAccessRow row(model);
    scene.env.pasteboards().generalBoard().setBehavior(AccessBehavior::alwaysAllow);
    row.askButton()->click();
    EXPECT_EQ(row.icon()->name(), "checkmark.circle");
    EXPECT_FALSE(row.openButton()->isVisibleTo(&row));
}

TEST(SettingsPanesTest, modelRowsFollowTheMenuBarAndTheServedList)
{
    Scene scene;
    // The server's handler refers to this object, so it is declared first and outlives the server.
    // The window comes after both, so it is gone before the server it talks to.
    test::FakeOMLX omlx;
    loopback::LoopbackServer server([&](const loopback::SeenRequest& request) { return omlx.answer(request); });
    // The address is known once the server is up, so the file is written after that and before the
    // pane is opened.
    testing::writeFile(Config::path(), R"({"omlx_host": ")" + server.url() + R"("})");
    Panes window(scene.env, scene.environment);
    auto& status = window.menu->model();
    // Set before the pane exists, so the rows have to take the state they find and not just react
    // to changes.
    status.setActive("parakeet-tdt-0.6b");
    status.setFailed("whisper-base.en");
    status.setFailure("Whisper Base did not load.");
    auto* pane = window.open<ModelPane>(HubPane::model);
    ASSERT_NE(pane, nullptr);
    // The served list comes as the answer to a request, so the loop is run until rows have
    // arrived. Checking straight after the pane opens could find the list still empty.
    scene.env.runLoop().runUntil([&] { return !pane->servedRows().empty(); });
    window.settle();

    std::vector<std::string> served;
    for (const auto& row : pane->servedRows())
        served.push_back(row.name);
    EXPECT_EQ(served, (std::vector<std::string> { "parakeet-tdt", "whisper-large-v3" }));
    EXPECT_TRUE(pane->dashboardButton()->isEnabled());
    EXPECT_FALSE(pane->statusFailure()->isHidden());
    EXPECT_EQ(pane->statusFailure()->label()->text(), QStringLiteral("Whisper Base did not load."));
    EXPECT_EQ(pane->button("parakeet-tdt-0.6b", ModelPaneModel::Action::use), nullptr) << "the row in use has none";
    auto* tryAgain = pane->button("whisper-base.en", ModelPaneModel::Action::tryAgain);
    ASSERT_NE(tryAgain, nullptr);
    // A served model's id carries the prefix "omlx:", while its row shows the bare name. That is
    // why the ids here and the names in the list above differ.
    auto* use = pane->button("omlx:whisper-large-v3", ModelPaneModel::Action::use);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->accessibleName(), QStringLiteral("Use whisper-large-v3"));

    // Choosing a served model: the menu bar loads it, and its row shows that without a button.
    use->click();
    window.settle();
    EXPECT_EQ(status.loading(), "omlx:whisper-large-v3");
    // The button is looked up by id again and the old pointer is left alone, because a change of
    // state rebuilds the rows and their buttons.
    EXPECT_EQ(pane->button("omlx:whisper-large-v3", ModelPaneModel::Action::use), nullptr);
    // The menu bar's model is set directly, standing in for a real download: the fraction 0.42 has
    // to come out as 42% in the row of the model being loaded.
    status.setLoading("parakeet-tdt-0.6b-v2");
    status.setDownloading(true);
    status.setDownloadFraction(0.42);
    window.settle();
    // begin and end come from separate calls, as does the end compared below, so builtInRows() has
    // to hand out the same container each time.
    auto english = std::find_if(pane->builtInRows().begin(), pane->builtInRows().end(),
        [](const ModelPane::Row& row) { return row.id == "parakeet-tdt-0.6b-v2"; });
    ASSERT_NE(english, pane->builtInRows().end());
    EXPECT_EQ(english->state, "Downloading \u00B7 42%");
    EXPECT_TRUE(english->actions.empty()) << "no button while it loads";
}

// A change of state rebuilds the rows: the new ones stand in the window in the same turn as the old
// ones leave it, so the list never blinks empty (a download's progress rebuilds it at every step).
TEST(SettingsPanesTest, rebuiltModelRowsShowInTheTurnThatRebuildsThem)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<ModelPane>(HubPane::model);
    ASSERT_NE(pane, nullptr);
    window.settle();
    auto* download = pane->button("whisper-base.en", ModelPaneModel::Action::downloadAndUse);
    ASSERT_NE(download, nullptr);
    // Makes sure the button was on screen beforehand, so that an invisible one below can be laid
    // to the rebuild.
    ASSERT_TRUE(download->isVisible());

    // From here on nothing is settled, on purpose: the checks run in the same turn as the rebuild,
    // and draining the queues first would hide rows that appear a turn late.
    window.menu->model().setFailed("whisper-base.en");
    auto* tryAgain = pane->button("whisper-base.en", ModelPaneModel::Action::tryAgain);
    ASSERT_NE(tryAgain, nullptr);
    EXPECT_TRUE(tryAgain->isVisible());
    // This model's own state did not change, but its row is rebuilt along with the others and has
    // to be visible at once too.
    auto* english = pane->button("parakeet-tdt-0.6b-v2", ModelPaneModel::Action::downloadAndUse);
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isVisible());
}

// A row rebuilt under the button the person pressed ("Download & Use", or "Use" on a served
// model) keeps the keyboard in the row: on its new button, or on the row when it has none. It never
// passes on to the server's address field, where a take would then be typed.
TEST(SettingsPanesTest, theKeyboardStaysInAModelRowRebuiltUnderIt)
{
    using Editability = FocusTarget::Editability;
    struct Case {
        const char* name;
        std::string id;
        ModelPaneModel::Action action;
    };
    const Case cases[] = {
        { "Download & Use", "whisper-base.en", ModelPaneModel::Action::downloadAndUse },
        { "Use on a served model", "omlx:whisper-large-v3", ModelPaneModel::Action::use },
    };
    // Each case gets its own machine, server and window, because pressing the button changes which
    // model is loading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::FakeOMLX omlx;
        loopback::LoopbackServer server([&](const loopback::SeenRequest& request) { return omlx.answer(request); });
        testing::writeFile(Config::path(), R"({"omlx_host": ")" + server.url() + R"("})");
        Panes window(scene.env, scene.environment);
        auto* pane = window.openActive<ModelPane>(HubPane::model);
        ASSERT_NE(pane, nullptr);
        scene.env.runLoop().runUntil([&] { return !pane->servedRows().empty(); });
        window.settle();
        // Kept so that the end of the test can tell whether a key press landed in the address
        // field.
        const QString address = pane->hostField()->text();
        auto* pressed = pane->button(c.id, c.action);
        ASSERT_NE(pressed, nullptr);
        pressed->setFocus(Qt::TabFocusReason);
        window.settle();
        // Space presses the button that has the focus. The press changes the model's state, which
        // rebuilds the row and takes the pressed button away, so `pressed` is not used after this.
        QTest::keyClick(pressed, Qt::Key_Space);
        window.settle();

        // Null would mean the focus was lost with the old button. The field is ruled out by name,
        // and the focus must also lie within the pane and count as a place where nothing can be
        // typed.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_NE(focus, pane->hostField());
        EXPECT_TRUE(pane->isAncestorOf(focus)) << focus->metaObject()->className();
        EXPECT_EQ(FocusTarget::focusedEditability(scene.env.platform()), Editability::notEditable);
        EXPECT_EQ(pane->hostField()->text(), address);
    }
}

TEST(SettingsPanesTest, theServerAddressAndTheKeyRowInTheWindow)
{
    Scene scene;
    // Set before the window is made, so the key row opens with the notice that keys are held in
    // memory.
    scene.env.keychain().setStorage(platform::KeychainStorage::memoryOnly);
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<ModelPane>(HubPane::model);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->hostField()->text().isEmpty());
    EXPECT_FALSE(pane->connectButton()->isEnabled());
    // With no address saved the server is taken to be on this Mac already, so the button to go
    // back to it has nothing to do.
    EXPECT_TRUE(pane->thisMacButton()->isHidden());
    EXPECT_FALSE(pane->keyRow()->isHidden());
    EXPECT_EQ(pane->keyStorageNote()->text().toStdString(), platform::kMemoryOnlyNotice);

    // Two forms of one address follow from this: the file gets it trimmed but otherwise as typed,
    // and the field then shows it complete with its scheme.
    QTest::keyClicks(pane->hostField(), " studio.lan:8000 ");
    EXPECT_TRUE(pane->connectButton()->isEnabled());
    QTest::keyClick(pane->hostField(), Qt::Key_Return);
    window.settle();
    EXPECT_EQ(scene.settings()["omlx_host"], "studio.lan:8000") << "saved as typed, trimmed";
    EXPECT_EQ(pane->hostField()->text(), QStringLiteral("https://studio.lan:8000"));
    EXPECT_FALSE(pane->connectButton()->isEnabled());
    EXPECT_FALSE(pane->thisMacButton()->isHidden());
    EXPECT_TRUE(pane->omlxSection()->note()->text().startsWith(QStringLiteral("Dictation is transcribed by studio.lan")));

    pane->hostField()->selectAll();
    // A scheme that is refused. The reason appears beneath the field and the address saved before
    // stays in force until the button below removes it.
    QTest::keyClicks(pane->hostField(), "ftp://studio.lan");
    QTest::keyClick(pane->hostField(), Qt::Key_Return);
    EXPECT_FALSE(pane->failureLine()->isHidden());
    EXPECT_EQ(pane->failureLine()->label()->text(), QStringLiteral("ftp://studio.lan is not an address oMLX could be at"));
    // Going back to this Mac removes the key from the file instead of writing a default address,
    // and it clears the refusal that was showing.
    pane->thisMacButton()->click();
    window.settle();
    EXPECT_FALSE(scene.settings().contains("omlx_host"));
    EXPECT_TRUE(pane->failureLine()->isHidden());

    // The key goes into the keychain and is read back from there. After clearing, nothing is
    // stored and the field is empty, so no trace of it stays on screen.
    QTest::keyClicks(pane->keyField(), "sk-1");
    pane->saveKeyButton()->click();
    EXPECT_EQ(OMLXKey::typed(scene.env.keychain()), "sk-1");
    EXPECT_FALSE(pane->clearKeyButton()->isHidden());
    pane->clearKeyButton()->click();
    EXPECT_FALSE(OMLXKey::typed(scene.env.keychain()));
    EXPECT_TRUE(pane->keyField()->text().isEmpty());
    window.settle();
}

// Markup in a served id, a load failure or a typed address is shown as written, not drawn: a
// heading in an id would show another id than the one served, and a comment in an address would
// swallow the refusal after it. Every label of the three panes is plain text.
TEST(SettingsPanesTest, markupInAServedIdOrATypedAddressIsShownAsWritten)
{
    Scene scene;
    test::FakeOMLX omlx;
    // Replaced before the server exists, so the first request already gets the id with markup in
    // it.
    omlx.status = R"({"models":[{"id":"whisper<h1>BIG</h1>","model_type":"audio_stt"}]})";
    loopback::LoopbackServer server([&](const loopback::SeenRequest& request) { return omlx.answer(request); });
    testing::writeFile(Config::path(), R"({"omlx_host": ")" + server.url() + R"("})");
    Panes window(scene.env, scene.environment);
    window.menu->model().setFailure("oMLX is not serving whisper<b>.en any more");
    auto* pane = window.open<ModelPane>(HubPane::model);
    ASSERT_NE(pane, nullptr);
    scene.env.runLoop().runUntil([&] { return !pane->servedRows().empty(); });
    window.settle();

    const QString served = QStringLiteral("whisper<h1>BIG</h1>");
    auto labels = pane->findChildren<QLabel*>();
    // The row is found by the text the label was given, which is the same whether or not markup is
    // drawn. What decides the test is shownText() below, which looks at what the label shows.
    auto row = std::find_if(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == served; });
    ASSERT_NE(row, labels.end()) << "a row names the served id";
    EXPECT_EQ(test::shownText(**row).toStdString(), served.toStdString());
    EXPECT_EQ(test::shownText(*pane->statusFailure()->label()).toStdString(), "oMLX is not serving whisper<b>.en any more");

    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "studio.lan<br><!--", "studio.lan<br><!-- is not an address oMLX could be at" },
        { "studio<b>.lan", "studio<b>.lan is not an address oMLX could be at" },
        // What typing would not type as it stands is written out, as in every refusal.
        { "studio<i>\u202E.lan", "studio<i>\\u{202E}.lan is not an address oMLX could be at" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        pane->hostField()->selectAll();
        // Key by key, as typed; a character no key gives arrives as text of its own.
        for (QChar typed : QString::fromUtf8(c.typed)) {
            // Plain ASCII goes in as real key presses. The loop steps through UTF-16 units, so
            // U+202E arrives whole, while a character outside the basic plane would come as two
            // halves.
            if (typed.unicode() < 0x80)
                QTest::keyClick(pane->hostField(), typed.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, pane->hostField(), Qt::Key_unknown, QString(typed), Qt::NoModifier);
        }
        QTest::keyClick(pane->hostField(), Qt::Key_Return);
        window.settle();
        ASSERT_FALSE(pane->failureLine()->isHidden());
        EXPECT_EQ(test::shownText(*pane->failureLine()->label()).toStdString(), c.shown);
    }
    // Three refused addresses later the file still holds the server's own address, so a refusal
    // neither saves the new one nor drops the old.
    EXPECT_EQ(scene.settings()["omlx_host"], server.url()) << "nothing was saved";

    // The whole window is searched with each pane on show, so labels outside the pane are covered
    // as well.
    for (auto shown : { HubPane::model, HubPane::dictation, HubPane::vocabulary }) {
        SCOPED_TRACE(static_cast<int>(shown));
        window.hub.tabs()->select(shown);
        window.settle();
        EXPECT_EQ(test::labelsNotPlain(*window.hub.window()), std::vector<std::string> {});
    }
}

// Tab walks the Model pane as it reads: the models top to bottom, then oMLX's address, its key
// and its links.
TEST(SettingsPanesTest, tabWalksTheModelPaneInReadingOrder)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    auto* pane = window.openActive<ModelPane>(HubPane::model);
    ASSERT_NE(pane, nullptr);
    window.settle();
    // Any fixed stop would do as the start, since the walk ends when it comes back to it. The
    // address field is one that is sure to be in the pane.
    pane->hostField()->setFocus(Qt::TabFocusReason);
    window.settle();
    std::vector<QWidget*> walked;
    // The limit ends the test if the focus gets caught in a loop that does not lead back to the
    // address field.
    for (int presses = 0; presses < 200; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* now = QApplication::focusWidget();
        if (now == pane->hostField())
            break;
        // Stops outside the pane, such as the window's tabs, are passed through but not recorded:
        // the test is about the order within the pane.
        if (now && pane->isAncestorOf(now))
            walked.push_back(now);
    }
    // The loop breaks on reaching this field again without recording it, so it is put in front,
    // where the walk began.
    walked.insert(walked.begin(), pane->hostField());
    auto place = [&](QWidget* widget) { return QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()); };
    // The walk goes round: it starts at the pane's topmost stop.
    auto top = std::min_element(walked.begin(), walked.end(), [&](QWidget* a, QWidget* b) {
        // Topmost first and, at equal height, leftmost. Comparing pairs does both in one step.
        return std::pair(place(a).top(), place(a).left()) < std::pair(place(b).top(), place(b).left());
    });
    // Rotating keeps the order of the walk and changes just where it starts: address, key, link,
    // model 1, model 2 becomes model 1, model 2, address, key, link.
    std::rotate(walked.begin(), top, walked.end());
    ASSERT_GE(walked.size(), 6u);
    EXPECT_NE(std::find(walked.begin(), walked.end(), pane->keyField()), walked.end());
    for (size_t i = 1; i < walked.size(); ++i) {
        QRect before = place(walked[i - 1]), after = place(walked[i]);
        // Two stops share a line when their heights overlap, even if their tops differ: one from
        // 100 to 130 and one from 110 to 125 do. The next stop then has to lie further right, and
        // otherwise below.
        bool sameLine = after.top() < before.bottom() && before.top() < after.bottom();
        EXPECT_TRUE(sameLine ? after.left() > before.left() : after.top() >= before.bottom())
            << "stop " << i << " (" << walked[i]->metaObject()->className() << " "
            << walked[i]->objectName().toStdString() << walked[i]->accessibleName().toStdString() << ") at "
            << after.left() << "," << after.top() << " comes after one at " << before.left() << "," << before.top();
    }
}

// An address too long for a line, with no place to break, wraps inside the window: the models'
// buttons stay in view, whether the address is saved or refused.
TEST(SettingsPanesTest, aLongServerAddressWrapsInsideTheWindow)
{
    const std::string longest = "studio" + std::string(80, 'x') + ".lan:8000";
    for (const auto& typed : { longest, "ftp://" + longest }) {
        SCOPED_TRACE(typed);
        Scene scene;
        Panes window(scene.env, scene.environment);
        auto* pane = window.openActive<ModelPane>(HubPane::model);
        ASSERT_NE(pane, nullptr);
        QTest::keyClicks(pane->hostField(), QString::fromStdString(typed));
        QTest::keyClick(pane->hostField(), Qt::Key_Return);
        window.settle();
        auto* top = pane->window();
        int downloads = 0;
        for (const auto& row : pane->builtInRows()) {
            // Rows without a download button, such as the one in use, are skipped. The count makes
            // sure that the loop did check some buttons.
            auto* download = pane->button(row.id, ModelPaneModel::Action::downloadAndUse);
            if (!download)
                continue;
            ++downloads;
            // The button's place is taken in the window's space, because a pane pushed wider by
            // the address would still contain its own buttons while they lie outside the window.
            QRect inWindow(download->mapTo(top, QPoint(0, 0)), download->size());
            EXPECT_TRUE(top->rect().contains(inWindow)) << row.id << " at " << inWindow.right() << " in " << top->width();
        }
        EXPECT_GT(downloads, 0);
        for (QLabel* text : { pane->omlxSection()->note(), pane->failureLine()->label() }) {
            // The failure line is hidden when the address was accepted, and a hidden label has no
            // layout worth measuring.
            if (!text->isVisible())
                continue;
            QRect inWindow(text->mapTo(top, QPoint(0, 0)), text->size());
            EXPECT_LE(inWindow.right(), top->width()) << text->text().toStdString();
            // A label cut short could still lie inside the window, so its height is also held
            // against what its text needs at that width.
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line shows";
        }
    }
}

// The pill stands under the caret of a one-line field as it does under an editor's: the stop
// phrase's field and oMLX's address.
TEST(SettingsPanesTest, theCaretOfAOneLineFieldIsWhereTheOverlayLooksForIt)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    // Qt counts y downwards from the top of the screen, the simulated machine upwards from the
    // bottom. A caret rectangle whose maxY is 700 on a screen 900 high therefore starts at y 200
    // for Qt.
    auto screenTop = scene.env.screens().all().front().frame.maxY();
    // The assertions inside return from this lambda alone, so a failure for the first field still
    // lets the second one be checked.
    auto check = [&](QLineEdit* field) {
        field->setFocus(Qt::OtherFocusReason);
        window.settle();
        field->clear();
        QTest::keyClicks(field, QStringLiteral("that is all"));
        window.settle();
        auto end = FocusTarget::anchors(scene.env.platform());
        ASSERT_TRUE(end.caretRect) << "the pill would sit at the bottom centre";
        // The field reports its caret in its own coordinates, so the corner is mapped to the
        // screen before the two are compared.
        QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QPoint at = field->mapToGlobal(caret.topLeft());
        EXPECT_NEAR(end.caretRect->minX(), at.x(), 1.0);
        EXPECT_NEAR(screenTop - end.caretRect->maxY(), at.y(), 1.0);

        // Selects "all" backwards from the end. The anchor then has to be a rectangle over the
        // whole selection: its left edge moves to the start of the word while its right edge stays
        // where the caret was.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
        auto selected = FocusTarget::anchors(scene.env.platform());
        ASSERT_TRUE(selected.caretRect);
        EXPECT_LT(selected.caretRect->minX(), end.caretRect->minX()) << "from the selection's start";
        EXPECT_NEAR(selected.caretRect->maxX(), end.caretRect->maxX(), 1.0) << "to its end";
        EXPECT_NEAR(selected.caretRect->minY(), end.caretRect->minY(), 1.0) << "on the same line";
    };
    auto* dictation = window.openActive<DictationPane>(HubPane::dictation);
    ASSERT_NE(dictation, nullptr);
    check(dictation->phraseField());
    auto* model = window.openActive<ModelPane>(HubPane::model);
    ASSERT_NE(model, nullptr);
    check(model->hostField());
}

TEST(SettingsPanesTest, withoutTheAgentsMenuBarThePanesSaySo)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    // Panes::open() always passes the menu bar, so the window is opened directly here with none.
    window.hub.open(HubPane::dictation, nullptr);
    auto* dictation = window.shown<DictationPane>();
    ASSERT_NE(dictation, nullptr);
    ASSERT_NE(dictation->notRunning(), nullptr);
    EXPECT_EQ(dictation->notRunning()->text().toStdString(), DictationPaneModel::kNotRunning);
    // With no menu bar the pane builds the notice in place of its sections, so rephrase() is null,
    // as is omlxSection() on the Model pane. Code that uses them has to allow for that.
    EXPECT_EQ(dictation->rephrase(), nullptr);
    // Chosen by its tab rather than opened again, so the missing menu bar has to carry over from
    // the first opening.
    window.hub.tabs()->select(HubPane::model);
    auto* model = window.shown<ModelPane>();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->notRunning(), nullptr);
    EXPECT_EQ(model->omlxSection(), nullptr);
}

TEST(SettingsPanesTest, vocabularyEditedMergedWithAnAdditionAndSavedWhenTheWindowCloses)
{
    Scene scene;
    auto url = VocabularyCorrector::resolvedURL();
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<VocabularyPane>(HubPane::vocabulary);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->starter()->isHidden()) << "an empty file shows the starter";
    EXPECT_EQ(pane->status()->text(), QStringLiteral("0 terms"));
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // There is nothing to show in the Finder until the first save has made the file.
    EXPECT_FALSE(pane->showInFinder()->isEnabled()) << "no file yet";

    typeLines(pane->editor(), { "Okonkwo" });
    EXPECT_TRUE(pane->starter()->isHidden());
    EXPECT_EQ(pane->status()->text(), QStringLiteral("Unsaved"));
    pane->saveButton()->click();
    EXPECT_EQ(testing::contents(url), "Okonkwo\n");
    EXPECT_EQ(pane->status()->text(), QStringLiteral("1 term"));

    // Clean, an addition shows at once; with edits, it waits for the save, which merges it.
    EXPECT_EQ(VocabularyAddition::add("Canton", url, scene.env.platform()), "Added \u201C" "Canton\u201D to Vocabulary");
    window.settle();
    EXPECT_EQ(pane->editor()->toPlainText(), QStringLiteral("Okonkwo\nCanton\n"));
    // The text was just replaced to show "Canton", so the caret is moved to the end and not
    // trusted to be there.
    pane->editor()->moveCursor(QTextCursor::End);
    typeLines(pane->editor(), { "Quillbase" });
    // The file now has "Berlin" while the editor has "Quillbase", each without the other. The
    // editor is left alone, since replacing its text would lose the unsaved line.
    VocabularyAddition::add("Berlin", url, scene.env.platform());
    window.settle();
    EXPECT_EQ(pane->editor()->toPlainText(), QStringLiteral("Okonkwo\nCanton\nQuillbase\n"));
    int caret = pane->editor()->textCursor().position();
    // The merge keeps the lines both share, then puts the one from the file before the one from
    // the editor: "Berlin", then "Quillbase". Both the file and the editor end up with the result.
    pane->saveButton()->click();
    EXPECT_EQ(testing::contents(url), "Okonkwo\nCanton\nBerlin\nQuillbase\n");
    EXPECT_EQ(pane->status()->text(), QStringLiteral("Saved, with the changes made elsewhere"));
    EXPECT_EQ(pane->editor()->toPlainText(), QStringLiteral("Okonkwo\nCanton\nBerlin\nQuillbase\n"));

    // The position is a count of characters. It was 25, the end of the text, and stays 25 although
    // "Berlin" and its line break add 7, so it now falls inside "Quillbase". The next step
    // therefore moves to the end first.
    EXPECT_EQ(pane->editor()->textCursor().position(), caret) << "the caret stays where it was";
    pane->editor()->moveCursor(QTextCursor::End);
    typeLines(pane->editor(), { "Lumora" });
    window.hub.window()->close();
    window.settle();
    EXPECT_EQ(testing::contents(url), "Okonkwo\nCanton\nBerlin\nQuillbase\nLumora\n") << "closing keeps the edits";
}

TEST(SettingsPanesTest, theVocabularyTermsStandOutFromTheirFieldInEitherAppearance)
{
    for (auto mode : { AppearanceMode::light, AppearanceMode::dark }) {
        SCOPED_TRACE(std::string(appearanceName(mode)));
        Scene scene;
        Panes window(scene.env, scene.environment);
        // Set before the pane is opened, so that it is built in the appearance under test.
        window.navigation.setAppearance(mode);
        auto* pane = window.open<VocabularyPane>(HubPane::vocabulary);
        ASSERT_NE(pane, nullptr);
        window.hub.window()->show();
        pane->editor()->setPlainText(QStringLiteral("HHHHMMMM\nNNNNWWWW"));
        window.settle();
        auto* well = pane->editor()->parentWidget();
        auto image = well->grab().toImage();
        // Taken near the bottom edge in the middle, below the two short lines, so it is the plain
        // colour of the field. Widget coordinates are used as image pixels here, which holds at a
        // device pixel ratio of 1.
        auto field = image.pixelColor(image.width() / 2, image.height() - 3);
        auto area = pane->editor()->geometry();
        // 1 is the contrast of a colour with itself, so that is the result if no text was drawn at
        // all.
        double best = 1;
        // The text's edges are softened, so single pixels say little. The strongest contrast in
        // the top left corner, at most 80 by 40 pixels, stands for the colour of the letters.
        for (int y = area.top(); y < area.top() + 40 && y <= area.bottom(); ++y)
            for (int x = area.left(); x < area.left() + 80 && x <= area.right(); ++x)
                best = std::max(best, test::contrast(image.pixelColor(x, y), field));
        EXPECT_GE(best, 4.5);
    }
}

TEST(SettingsPanesTest, wordsDictatedIntoTheVocabularyEditorLandThere)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    auto* pane = window.openActive<VocabularyPane>(HubPane::vocabulary);
    ASSERT_NE(pane, nullptr);
    pane->editor()->setFocus(Qt::OtherFocusReason);
    window.settle();
    // The take is delivered through the simulated list of apps, so the test first makes sure that
    // this process is the one in front.
    EXPECT_EQ(scene.env.apps().frontmostPid(), scene.env.process().pid());
    scene.env.apps().receive(u"Okonkwo", true);
    window.settle();
    EXPECT_EQ(pane->editor()->toPlainText(), QStringLiteral("Okonkwo"));
    EXPECT_TRUE(pane->saveButton()->isEnabled());

    // Lines typed before and after the focus went elsewhere stay; the take goes in at the caret.
    auto* editor = pane->editor();
    editor->moveCursor(QTextCursor::End);
    // The empty first line ends "Okonkwo", which the take left without a line break.
    typeLines(editor, { "", "Canton" });
    // Focus leaves by Tab and comes back by Tab. If coming back selected the text or moved the
    // caret, the next line typed would replace the terms or land in the wrong place.
    pane->saveButton()->setFocus(Qt::TabFocusReason);
    window.settle();
    editor->setFocus(Qt::TabFocusReason);
    window.settle();
    typeLines(editor, { "Quillbase" });
    scene.env.apps().receive(u"Lumora", true);
    window.settle();
    EXPECT_EQ(editor->toPlainText().toStdString(), "Okonkwo\nCanton\nQuillbase\nLumora");
    // The take adds no line break of its own, so a Return ends the last term before the file is
    // compared.
    typeLines(editor, { "" });
    pane->saveButton()->click();
    EXPECT_EQ(testing::contents(VocabularyCorrector::resolvedURL()), "Okonkwo\nCanton\nQuillbase\nLumora\n");
}

// Every stop the keyboard reaches with the Vocabulary pane on show is ringed: where choosing its
// tab with the mouse leaves the keyboard, and each stop Shift+Tab walks through from the editor
// round to it again. An unmarked stop would take what the person types unseen.
TEST(SettingsPanesTest, everyStopTheKeyboardReachesBesideTheVocabularyIsRinged)
{
    Scene scene;
    testing::writeFile(VocabularyCorrector::resolvedURL(), "Okonkwo\n");
    Panes window(scene.env, scene.environment);
    auto* dictation = window.openActive<DictationPane>(HubPane::dictation);
    ASSERT_NE(dictation, nullptr);
    auto* top = window.hub.window();
    auto describe = [](QWidget* stop) {
        return std::string(stop->metaObject()->className()) + " " + stop->objectName().toStdString();
    };
    // The focus against none at all, over the stop's own place.
    auto ringed = [&](QWidget* stop) {
        // Draws the window with the stop focused and then with no focus at all, and looks for any
        // difference within the stop's own rectangle. It leaves the focus cleared, so the caller
        // has to set it again before going on.
        stop->setFocus(Qt::BacktabFocusReason);
        window.settle();
        QImage with = top->grab().toImage();
        stop->clearFocus();
        window.settle();
        QImage without = top->grab().toImage();
        QRect place(stop->mapTo(top, QPoint()), stop->size());
        return test::focusMark(without, with, place, place.width()).changed > 0;
    };

    // Puts the keyboard into a field that disappears when the tab is clicked, so the focus has to
    // go somewhere else or nowhere.
    dictation->phraseField()->setFocus(Qt::MouseFocusReason);
    window.settle();
    QTest::mouseClick(window.hub.tabs()->tabButton(static_cast<int>(hubPaneIndex(HubPane::vocabulary))), Qt::LeftButton);
    auto* pane = window.shown<VocabularyPane>();
    ASSERT_NE(pane, nullptr);
    // No focus at all is accepted here, since then nothing can be typed unseen.
    if (auto* focus = QApplication::focusWidget()) {
        SCOPED_TRACE("after the tab was clicked: " + describe(focus));
        EXPECT_TRUE(ringed(focus));
    }

    pane->editor()->setFocus(Qt::TabFocusReason);
    window.settle();
    std::vector<QWidget*> stops;
    // The limit keeps a walk that never returns from running on. The assertion after the loop
    // tells the two endings apart.
    for (int press = 0; press < 20; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        window.settle();
        auto* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == pane->editor())
            break;
        // The stops are collected first and tested afterwards, because ringed() clears the focus
        // and would break off the walk.
        stops.push_back(focus);
    }
    ASSERT_EQ(QApplication::focusWidget(), pane->editor()) << "Shift+Tab comes round to the editor";
    ASSERT_FALSE(stops.empty());
    for (auto* stop : stops) {
        SCOPED_TRACE(describe(stop));
        EXPECT_TRUE(ringed(stop));
    }
    EXPECT_EQ(pane->editor()->toPlainText().toStdString(), "Okonkwo\n") << "the walk typed nothing";
}

// A one-line field takes a take as the editor does: over its selection, the caret after it.
TEST(SettingsPanesTest, aTakeReplacesTheSelectionInTheStopPhraseField)
{
    Scene scene;
    Panes window(scene.env, scene.environment);
    auto* pane = window.openActive<DictationPane>(HubPane::dictation);
    ASSERT_NE(pane, nullptr);
    auto* field = pane->phraseField();
    field->setFocus(Qt::OtherFocusReason);
    window.settle();
    field->clear();
    QTest::keyClicks(field, QStringLiteral("that is all"));
    // Selects "all", which the take then replaces, so "that is all" becomes "that is it".
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    scene.env.apps().receive(u"it", true);
    window.settle();
    EXPECT_EQ(field->text().toStdString(), "that is it");
    // One more key shows that the caret stands behind the take with nothing selected: a selection
    // left over would be replaced by the mark.
    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_EQ(field->text().toStdString(), "that is it!");
}

// The pane's page: the scroll area the pane stands in.
QScrollArea* pageOf(QWidget* pane)
{
    // Goes up from the parent and returns the nearest scroll area, or nullptr when the pane stands
    // in none.
    for (auto* holder = pane->parentWidget(); holder; holder = holder->parentWidget())
        if (auto* page = qobject_cast<QScrollArea*>(holder))
            return page;
    return nullptr;
}

// What the keyboard rests on in the window tells a take whether it can be typed there: a field
// or the editor takes it, a switch, a button or the page around them does not, so the take goes
// to the clipboard instead of to nothing.
TEST(SettingsPanesTest, whereTheKeyboardRestsInTheWindowSaysWhetherATakeCanBeTyped)
{
    using Editability = FocusTarget::Editability;
    Scene scene;
    Panes window(scene.env, scene.environment);
    struct Case {
        const char* name;
        // A function rather than a pointer, so the widget is looked up when its case runs.
        std::function<QWidget*()> widget;
        Editability expected;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            QWidget* widget = c.widget();
            ASSERT_NE(widget, nullptr);
            // The policy is set alike for each widget, so the test can rest the keyboard even on
            // those that would not take it by themselves, such as the page.
            widget->setFocusPolicy(Qt::StrongFocus);
            widget->setFocus(Qt::TabFocusReason);
            window.settle();
            // Without this a widget that refused the focus would be judged by whatever had it
            // before.
            ASSERT_EQ(QApplication::focusWidget(), widget);
            EXPECT_EQ(scene.env.apps().frontmostPid(), scene.env.process().pid());
            EXPECT_EQ(FocusTarget::focusedEditability(scene.env.platform()), c.expected);
        }
    };

    auto* dictation = window.openActive<DictationPane>(HubPane::dictation);
    ASSERT_NE(dictation, nullptr);
    check({
        { "the hands-free switch", [&] { return dictation->handsFree(); }, Editability::notEditable },
        { "a microphone row", [&] { return dictation->micRows().front(); }, Editability::notEditable },
        { "a button", [&] { return dictation->recordButton(); }, Editability::notEditable },
        { "the stop phrase field", [&] { return dictation->phraseField(); }, Editability::editable },
        { "the page", [&] { return pageOf(dictation); }, Editability::notEditable },
    });
    auto* vocabulary = window.openActive<VocabularyPane>(HubPane::vocabulary);
    ASSERT_NE(vocabulary, nullptr);
    check({
        { "the terms", [&] { return vocabulary->editor(); }, Editability::editable },
        { "the page around them", [&] { return pageOf(vocabulary); }, Editability::notEditable },
    });
}

TEST(SettingsPanesTest, anUnreadableVocabularyIsShownAndNeverSaved)
{
    Scene scene;
    auto url = VocabularyCorrector::resolvedURL();
    // 0x9F is a continuation byte with no lead byte before it, so the text is not valid UTF-8.
    testing::writeFile(url, "K\x9F" "ller\n");
    Panes window(scene.env, scene.environment);
    auto* pane = window.open<VocabularyPane>(HubPane::vocabulary);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->failure()->isHidden());
    EXPECT_EQ(pane->failure()->label()->text().toStdString(), VocabularyPaneModel::kUnreadable);
    // Typing makes the Save button available in a readable file; here it must not, because saving
    // would write over text the editor could not show.
    typeLines(pane->editor(), { "Okonkwo" });
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // Leaving the pane is another moment at which edits could be written, so the bytes are
    // compared after it.
    window.hub.tabs()->select(HubPane::model);
    window.settle();
    EXPECT_EQ(testing::contents(url), "K\x9F" "ller\n");
}

// A file of `count` terms, "Term0" to "Term<count - 1>", one a line.
std::string numberedTerms(int count)
{
    // Three terms give "Term0\nTerm1\nTerm2\n", and none give an empty string. Each line ends in a
    // break, so another term can be appended directly.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "Term" + std::to_string(i) + "\n";
    return text;
}

// The Vocabulary pane opened on a file of 6,000 terms, with Qt's events delivered only until its
// editor was first drawn.
struct LongVocabulary {
    LongVocabulary()
    {
        // The members, the window among them, are already built when this runs, but the pane is
        // made on opening, so the file is still in time.
        testing::writeFile(url, text);
        struct EditorPaints final : QObject {
            // A filter on the application object sees the events of the widgets without having to
            // know the editor, which does not exist yet. It is removed again when `paints` goes at
            // the end of this constructor.
            EditorPaints() { QCoreApplication::instance()->installEventFilter(this); }
            ~EditorPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                // The editor is a scroll area, so the paint goes to its viewport and it is the
                // viewport's parent that has to be the editor. A parent of null is fine, as the
                // cast then gives null.
                painted = painted || (event->type() == QEvent::Paint && qobject_cast<QPlainTextEdit*>(watched->parent()));
                // The event is just noted and goes on to its widget, so the drawing itself still
                // happens.
                return false;
            }
            bool painted = false;
        } paints;
        // Panes::open() would settle the queues and with that bring in the whole text, so the
        // window is opened directly and the pane is fetched by hand below.
        window.hub.open(HubPane::vocabulary, window.menu.get());
        // Delivers Qt's events without settling, and stops after the round in which the editor was
        // painted. The 100 rounds are a bound for the case that it never is.
        for (int round = 0; round < 100 && !paints.painted; ++round)
            platform::QtEventPump::deliver();
        // EXPECT and not ASSERT, since an ASSERT returns and cannot be used in a constructor. The
        // tests assert on `pane` themselves.
        EXPECT_TRUE(paints.painted);
        auto* view = dynamic_cast<HubView*>(window.hub.tabs()->selectedPane());
        pane = view ? dynamic_cast<VocabularyPane*>(view->contentWidget()) : nullptr;
    }

    // Declared first because the window needs it, and because making it creates the Qt
    // application.
    Scene scene;
    fs::path url = VocabularyCorrector::resolvedURL();
    std::string text = numberedTerms(6'000);
    Panes window { scene.env, scene.environment };
    VocabularyPane* pane = nullptr;
};

TEST(SettingsPanesTest, aLongVocabularyIsDrawnWithItsFirstLinesAndTheRestFollows)
{
    LongVocabulary opened;
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    // The count is already right although the lines are not all in, so it has to come from the
    // file and not from the editor's document.
    EXPECT_EQ(pane->status()->text(), QStringLiteral("6000 terms"));
    EXPECT_TRUE(pane->filling());
    EXPECT_LT(pane->editor()->document()->blockCount(), 6'000) << "drawn before every line was put in";
    // The lines come in from the top, so what is drawn first is the real beginning of the file.
    EXPECT_TRUE(pane->editor()->toPlainText().startsWith(QStringLiteral("Term0\nTerm1\n")));

    opened.window.settle();
    EXPECT_FALSE(pane->filling());
    EXPECT_EQ(pane->editor()->toPlainText().toStdString(), opened.text);
    // The lines were added behind the caret, so it still stands at the start, and neither the undo
    // history nor the modified mark may count them as an edit.
    EXPECT_EQ(pane->editor()->textCursor().position(), 0);
    EXPECT_FALSE(pane->editor()->document()->isUndoAvailable()) << "the loading is nothing to undo";
    EXPECT_FALSE(pane->editor()->document()->isModified());
    EXPECT_EQ(pane->status()->text(), QStringLiteral("6000 terms"));
    EXPECT_FALSE(pane->saveButton()->isEnabled());
}

TEST(SettingsPanesTest, keysPressedWhileALongVocabularyIsStillComingInActOnTheWholeText)
{
    LongVocabulary opened;
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    // If the text were already complete, the rest of the test would show nothing about keys
    // pressed early.
    ASSERT_TRUE(pane->filling());

    // To the very end and one more term there: the end of the whole file, not of what had come.
    QTest::keyClick(pane->editor(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_FALSE(pane->filling());
    typeLines(pane->editor(), { "Okonkwo" });
    EXPECT_EQ(pane->editor()->toPlainText().toStdString(), opened.text + "Okonkwo\n");
    EXPECT_EQ(pane->status()->text(), QStringLiteral("Unsaved"));
    // The save has to write the 6,000 loaded terms and the new one, which also shows that no line
    // was lost when the filling was cut short.
    pane->saveButton()->click();
    EXPECT_EQ(testing::contents(opened.url), opened.text + "Okonkwo\n");
    EXPECT_EQ(pane->status()->text(), QStringLiteral("6001 terms"));
}

// The gallery: each pane alone at the window's content width, as tall as it is.
struct PaneShot : test::GalleryShot {
    // The layout hands the pane to `frame`, which then owns it. The height is asked for after the
    // pane is in, so the picture is as tall as its content needs.
    void place(QWidget* pane)
    {
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(pane);
        frame.setAutoFillBackground(true);
        frame.resize(600, frame.sizeHint().height());
    }
    // The pane goes before the models it shows.
    void drop() { qDeleteAll(frame.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)); }
    QWidget& widget() override { return frame; }
    QWidget frame;
};

struct DictationShot final : PaneShot {
    // This has to happen in the derived destructor: the models are members here and die before the
    // base's frame, which would otherwise still hold a pane that refers to them. The other pane
    // shots do the same.
    ~DictationShot() override { drop(); }
    explicit DictationShot(test::GalleryContext& context)
    {
        MenuBarController::Actions actions;
        // The callback is dropped, so a recording started here would never be given a key.
        actions.onRecordHotkey = [](std::function<void(const HotkeyCaptured&)>) { };
        menu = menuBar(context.env, std::move(actions));
        model = std::make_unique<DictationPaneModel>(context.env.platform(), menu.get(), recording, err);
        paste = std::make_unique<PasteAccessRowModel>(context.env.platform(), false);
        // Made after the pane's model, since it takes the key and the latch from it.
        rephrase = std::make_unique<RephraseSectionModel>(context.env.platform(), model->key(), model->latchKey(),
            RephraseSectionModel::Preset { std::nullopt, { "qwen3-8b" } });
        rephrase->load();
        place(new DictationPane(*model, *paste, *rephrase, true, context.environment, context.env.runLoop()));
    }
    // Declared before the models: the pane's model is given a bare pointer to it, and members are
    // destroyed in reverse order.
    std::unique_ptr<MenuBarController> menu;
    bool recording = false;
    std::ostringstream err;
    std::unique_ptr<DictationPaneModel> model;
    std::unique_ptr<PasteAccessRowModel> paste;
    std::unique_ptr<RephraseSectionModel> rephrase;
};

// This object just pairs a name with a way to make the picture. The machine and the models are
// needed when the lambda is called, not when the object is built.
const test::GalleryEntry dictationShot("settings-dictation",
    [](test::GalleryContext& context) { return std::make_unique<DictationShot>(context); });

// The paste row alone, in each access state.
struct PasteShot final : test::GalleryShot {
    PasteShot(test::GalleryContext& context, AccessBehavior access)
        : behavior((context.env.pasteboards().generalBoard().setBehavior(access), access))
        , model(context.env.platform(), false)
        , row(new PasteAccessRow(model))
    {
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 12, 24, 12);
        layout->addWidget(row);
        frame.setAutoFillBackground(true);
        frame.resize(600, frame.sizeHint().height());
    }
    QWidget& widget() override { return frame; }
    // Has to stay the first member. Members are built in the order they are declared, and its
    // initializer changes the board that the model after it may read.
    AccessBehavior behavior;
    PasteAccessRowModel model;
    // Declared after the model, so it is destroyed first and takes the row with it. That is why
    // this shot needs no drop().
    QWidget frame;
    // Owned by the frame through its layout, so it is not deleted here.
    PasteAccessRow* row;
};

const test::GalleryEntry pasteNeverAsked("settings-paste-never-asked",
    [](test::GalleryContext& context) { return std::make_unique<PasteShot>(context, AccessBehavior::defaultBehavior); });
const test::GalleryEntry pasteDenied("settings-paste-denied",
    [](test::GalleryContext& context) { return std::make_unique<PasteShot>(context, AccessBehavior::alwaysDeny); });
const test::GalleryEntry pasteAllowed("settings-paste-allowed",
    [](test::GalleryContext& context) { return std::make_unique<PasteShot>(context, AccessBehavior::alwaysAllow); });

struct ModelShot final : PaneShot {
    ~ModelShot() override { drop(); }
    explicit ModelShot(test::GalleryContext& context)
    {
        // The server is a member with its own initializer, so it is up and has an address by the
        // time this body runs.
        testing::writeFile(Config::path(), R"({"omlx_host": ")" + server.url() + R"("})");
        menu = menuBar(context.env);
        auto& status = menu->model();
        // Three models in three states, so that a single picture shows a row in use, one
        // downloading at 42% and one that failed, together with the failure text.
        status.setActive("parakeet-tdt-0.6b");
        status.setLoading("whisper-large-v3-turbo");
        status.setDownloading(true);
        status.setDownloadFraction(0.42);
        status.setFailed("whisper-small.en");
        status.setFailure("Whisper Small (English) did not load: the weights are incomplete.");
        model = std::make_unique<ModelPaneModel>(context.env.platform(), menu.get());
        model->refresh();
        place(new ModelPane(*model, context.environment));
    }
    // Declared before the server, whose handler reads it, and so destroyed after it.
    test::FakeOMLX omlx;
    loopback::LoopbackServer server { [this](const loopback::SeenRequest& request) { return omlx.answer(request); } };
    std::unique_ptr<MenuBarController> menu;
    std::unique_ptr<ModelPaneModel> model;
};

const test::GalleryEntry modelShot(
    "settings-model", [](test::GalleryContext& context) { return std::make_unique<ModelShot>(context); });

struct VocabularyShot final : PaneShot {
    ~VocabularyShot() override { drop(); }
    VocabularyShot(test::GalleryContext& context, std::string_view text)
    {
        auto url = VocabularyCorrector::resolvedURL();
        // No file is written for an empty text, so the pane opens as it does for a person who has
        // no vocabulary yet, with the starter on show.
        if (!text.empty())
            testing::writeFile(url, text);
        model = std::make_unique<VocabularyPaneModel>(context.env.platform(), url);
        // Loaded before the pane is made, so the pane is measured with its terms in place.
        model->load();
        place(new VocabularyPane(*model, context.environment));
    }
    std::unique_ptr<VocabularyPaneModel> model;
};

const test::GalleryEntry vocabularyStarter("settings-vocabulary-starter",
    [](test::GalleryContext& context) { return std::make_unique<VocabularyShot>(context, ""); });
const test::GalleryEntry vocabularyTerms("settings-vocabulary-terms", [](test::GalleryContext& context) {
    // One line of each kind: a line starting with #, plain terms, and a term followed by a colon
    // and a list with commas.
    return std::make_unique<VocabularyShot>(context, "# people\nOkonkwo\nQuillbase: quill base, kill base\nCanton\n");
});

} // namespace
} // namespace velmot::ui
