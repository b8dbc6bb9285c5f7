// Takes into the agent's own windows as real Qt widgets (offscreen): what its fields hold once a
// take is typed into them.

#include "take/TakeFixture.hpp"
#include "ui/QtTestApp.hpp"

#include "velmot/ui/platform/QtAlert.hpp"
#include "velmot/ui/view/TextFocus.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;

class TakeIntoAgentWindowsTest : public test::TakeFixture {
protected:
    TakeIntoAgentWindowsTest()
    {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(editor);
        column->addWidget(line);
        window.setWindowTitle(QStringLiteral("Dictation"));
        window.resize(400, 300);
        ui::followTextFocus(window, facts, env.application());
        registration = env.application().registerWindow(facts);
        window.show();
        facts.visible = true;
        env.application().activate(true);
    }

    // The field's text as it holds it, with no character read back as another.
    static std::string held(QWidget* field)
    {
        if (auto* editor = qobject_cast<QPlainTextEdit*>(field))
            return editor->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n').toStdString();
        return static_cast<QLineEdit*>(field)->text().toStdString();
    }

    // `field` holds `text` with the caret at its end and the keyboard.
    void caretAtTheEndOf(QWidget* field, const QString& text)
    {
        if (auto* box = qobject_cast<QPlainTextEdit*>(field)) {
            box->setPlainText(text);
            box->moveCursor(QTextCursor::End);
        } else {
            static_cast<QLineEdit*>(field)->setText(text);
        }
        field->setFocus();
        env.application().makeKeyWindow(facts);
    }

    // One spoken take, released and landed.
    void say(std::string text)
    {
        engine->script({ { std::move(text) } });
        take(2);
        env.advance(0.5s);
    }

    QApplication& app = test::qtApp();
    QWidget window;
    QPlainTextEdit* editor = new QPlainTextEdit;
    QLineEdit* line = new QLineEdit;
    platform::WindowFacts facts;
    platform::Subscription registration;
};

// A take holding a no-break space (a French "10 km") or a narrow one is typed whole into a plain
// text box and a one-line field, and counts as typed: the clipboard keeps what it held.
TEST_F(TakeIntoAgentWindowsTest, aTakeWithNoBreakSpacesIsTypedAndLeavesTheClipboardAlone)
{
    struct Case {
        const char* name;
        std::string said;
    };
    const Case cases[] = {
        { "no-break space", "Il reste 10\u00A0km" },
        { "narrow no-break space", "Rendez-vous \u00E0 10\u202Fh" },
        { "both", "Il reste 10\u00A0km, soit 20\u202Fmin" },
    };
    auto& board = env.pasteboards().generalBoard();
    for (QWidget* field : { static_cast<QWidget*>(editor), static_cast<QWidget*>(line) }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(field == editor ? "text box, " : "field, ") + c.name);
            caretAtTheEndOf(field, QStringLiteral("over and out"));
            board.prepareForNewContents(false);
            board.writeItems({ { { std::string(platform::kPlainTextType), "what the person copied" } } });
            auto count = board.changeCount();
            say(c.said);
            EXPECT_EQ(held(field), "over and out " + c.said);
            EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());
            EXPECT_EQ(board.changeCount(), count);
            EXPECT_EQ(board.string(platform::kPlainTextType), "what the person copied");
            env.advance(5s);
        }
    }
}

// The agent's own alert over the window with the caret in its field takes the keyboard, and a take
// goes by the alert's focused button: nothing typed behind it, the take on the clipboard. Answered,
// the alert leaves the window key again with its field, and the next take lands there. A dialog
// of the agent with a field of its own takes the take in that field.
TEST_F(TakeIntoAgentWindowsTest, aTakeGoesByTheAgentsAlertOrDialogThatHasTheKeyboardNeverIntoTheWindowBehind)
{
    ui::KeyWindowsFollowed keyWindows(env.application());
    auto hasTheKeyboard = [](QWidget& widget) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &widget; });
    };
    QApplication::setActiveWindow(&window);
    caretAtTheEndOf(line, QStringLiteral("over and out"));
    ASSERT_TRUE(hasTheKeyboard(window));

    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(hasTheKeyboard(*alert));
        say("behind the alert");
        EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedNotEditable());
        EXPECT_EQ(env.pasteboards().generalBoard().string(platform::kPlainTextType), "Behind the alert");
        EXPECT_EQ(overlay.model().state.get(), ui::RecordingOverlay::State::ready("No text field · copied, ⌘V"));
        QTest::keyClick(alert, Qt::Key_Return);
        answered = true;
    });
    platform::showQtAlert({ "Velmot could not check for updates.", "Nothing answered there.", { "OK" } });
    ASSERT_TRUE(answered);
    EXPECT_EQ(held(line), "over and out");
    env.advance(5s);
    say("after the alert");
    EXPECT_EQ(held(line), "over and out After the alert");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());

    QDialog dialog(&window);
    auto* name = new QLineEdit(&dialog);
    dialog.show();
    name->setFocus();
    ASSERT_TRUE(hasTheKeyboard(dialog));
    env.advance(5s);
    say("in the dialog");
    EXPECT_EQ(name->text().toStdString(), "In the dialog");
    EXPECT_EQ(held(line), "over and out After the alert");
    dialog.hide();
    env.advance(5s);
    say("and back");
    EXPECT_EQ(held(line), "over and out After the alert And back");
}

// With no window of the agent open, its alert (Check for Updates… that reached no feed) comes
// forward with the keyboard, and a take goes by its button. Answered, the alert leaves the
// keyboard to the app in front before it, and the next takes are typed there.
TEST_F(TakeIntoAgentWindowsTest, onceItsAlertIsAnsweredWithNoWindowOpenTheAppInFrontTakesTheTakes)
{
    ui::KeyWindowsFollowed keyWindows(env.application());
    // The settings window closed, as it leaves the app.
    window.hide();
    facts.visible = false;
    env.application().setActivationPolicy(platform::ActivationPolicy::accessory);
    const auto scribe = platform::sim::SimEnvironment::kScribePid;
    ASSERT_EQ(env.apps().frontmostPid(), scribe);
    say("before");
    ASSERT_EQ(typed(), "Before");

    env.application().setAlertPresenter([](const platform::AlertSpec& alert) { return platform::showQtAlert(alert); });
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == alert; }));
        env.advance(5s);
        say("with the alert up");
        EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedNotEditable());
        EXPECT_EQ(env.pasteboards().generalBoard().string(platform::kPlainTextType), "With the alert up");
        QTest::keyClick(alert, Qt::Key_Return);
        answered = true;
    });
    env.application().activate(true);
    env.application().runModalAlert({ "Velmot could not check for updates.", "Nothing answered there.", { "OK" } });
    ASSERT_TRUE(answered);
    EXPECT_EQ(env.apps().frontmostPid(), scribe);
    for (const char* said : { "after the alert", "and again" }) {
        env.advance(5s);
        say(said);
        EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed()) << said;
    }
    EXPECT_EQ(typed(), "Before After the alert And again");
}

// The system reads nothing of a field that hides what is typed into it (the oMLX key): not as the
// focused element's text, not as the field's after the focus left and came back; a take goes by
// it, copied, and leaves the key as it was.
TEST_F(TakeIntoAgentWindowsTest, aPasswordFieldIsNeverReadAndTakesNoTake)
{
    const QString secret = QStringLiteral("sk-TOPSECRET-4711");
    auto* key = new QLineEdit;
    key->setEchoMode(QLineEdit::Password);
    window.layout()->addWidget(key);
    key->show();
    QApplication::setActiveWindow(&window);
    auto own = env.process().pid();
    // What the system knows of the focused element: its text and its role.
    auto known = [&] {
        auto* app = env.apps().current(own);
        return env.apps().text(own) + "|" + (app && app->focused ? app->focused->role.value_or("") : "");
    };
    caretAtTheEndOf(key, secret);
    EXPECT_EQ(known(), "|AXTextField");
    caretAtTheEndOf(line, QStringLiteral("over and out"));
    EXPECT_EQ(env.apps().text(own), "over and out");
    key->setFocus();
    env.application().makeKeyWindow(facts);
    EXPECT_EQ(known(), "|AXTextField") << "once the focus came back";

    say("into the key");
    EXPECT_EQ(key->text(), secret);
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFailed());
    EXPECT_EQ(env.pasteboards().generalBoard().string(platform::kPlainTextType), "Into the key");
    EXPECT_EQ(env.apps().text(own), "");
}

} // namespace
} // namespace velmot
