#include "velmot/ui/view/TextFocus.hpp"

#include "velmot/platform/Application.hpp"
#include "velmot/platform/Types.hpp"
#include "velmot/ui/platform/WindowManager.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace velmot::ui {

namespace {

    // Marks a window whose facts someone keeps with followTextFocus, and names those facts.
    constexpr const char* kFollowed = "velmotFollowsTextFocus";
    constexpr const char* kFacts = "velmotWindowFacts";

    // Shown: visible and not minimised (Qt keeps calling a minimised window visible).
    bool shown(const QWidget& window) { return window.isVisible() && !window.isMinimized(); }

    // Tells the application each time the window is shown or is no longer (hidden, closed,
    // minimised, restored). Without a window manager nobody else gives the keyboard on when a
    // window that has it goes: the agent's window that is key after it takes it, as the window an
    // alert came from takes it back.
    class ShownFollowed : public QObject {
    public:
        ShownFollowed(QWidget& window, platform::WindowFacts& facts, platform::Application& application)
            : QObject(&window)
            , window_(window)
            , facts_(facts)
            , application_(application)
        {
            facts_.visible = shown(window);
            window.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched != &window_)
                return false;
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::WindowStateChange:
                tell(shown(window_));
                break;
            case QEvent::Close:
                hadKeyboard_ = window_.isActiveWindow();
                break;
            case QEvent::Hide: {
                bool keyboard = std::exchange(hadKeyboard_, false) || window_.isActiveWindow();
                tell(false);
                if (keyboard && !platform::windowManagerRuns())
                    handOnTheKeyboard();
                break;
            }
            default:
                break;
            }
            return false;
        }

    private:
        void tell(bool now)
        {
            if (facts_.visible != now)
                application_.setWindowShown(facts_, now);
        }

        void handOnTheKeyboard()
        {
            auto* key = application_.keyWindow();
            if (!key)
                return;
            for (auto* window : QApplication::topLevelWidgets()) {
                if (window == &window_ || window->property(kFacts).value<quintptr>() != reinterpret_cast<quintptr>(key))
                    continue;
                // Once the window that goes has let go of it.
                QPointer<QWidget> next(window);
                QTimer::singleShot(0, window, [next] {
                    if (next && shown(*next) && !next->isActiveWindow())
                        next->activateWindow();
                });
                return;
            }
        }

        QWidget& window_;
        platform::WindowFacts& facts_;
        platform::Application& application_;
        bool hadKeyboard_ = false;
    };

    // What a text box holds, each character as its document keeps it: the plain text Qt reads
    // turns a no-break space into a space. Its blocks are lines.
    QString heldText(const QPlainTextEdit& editor)
    {
        return editor.document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }

    // A field whose text is hidden as it is typed holds a secret: the system reads nothing of it,
    // as it reads nothing of a secure text field, and types nothing into it.
    bool hidesItsText(const QLineEdit& field) { return field.echoMode() != QLineEdit::Normal; }

    // The facts of a window that keeps none of its own, kept while the window lives: shown or
    // not as the window is, counted for the keyboard only (whether the app shows a window
    // stays its owners' to say).
    class FollowedWindow : public QObject {
    public:
        FollowedWindow(QWidget& window, platform::Application& application)
            : QObject(&window)
        {
            facts_.titled = false;
            followTextFocus(window, facts_, application);
            registration_ = application.registerWindow(facts_);
        }
        platform::WindowFacts& facts() { return facts_; }

    private:
        platform::WindowFacts facts_;
        platform::Subscription registration_;
    };

} // namespace

std::optional<std::string> controlRole(const QWidget* widget)
{
    if (!widget)
        return std::nullopt;
    if (qobject_cast<const QCheckBox*>(widget))
        return "AXCheckBox";
    if (qobject_cast<const QRadioButton*>(widget))
        return "AXRadioButton";
    if (auto* box = qobject_cast<const QComboBox*>(widget))
        return box->isEditable() ? "AXComboBox" : "AXPopUpButton";
    if (qobject_cast<const QAbstractButton*>(widget))
        return "AXButton";
    if (qobject_cast<const QScrollBar*>(widget))
        return "AXScrollBar";
    if (qobject_cast<const QAbstractSlider*>(widget))
        return "AXSlider";
    if (qobject_cast<const QTabBar*>(widget))
        return "AXTabGroup";
    auto* editor = qobject_cast<const QPlainTextEdit*>(widget);
    if (editor && !editor->isReadOnly())
        return "AXTextArea";
    auto* field = qobject_cast<const QLineEdit*>(widget);
    if (field && !field->isReadOnly())
        return "AXTextField";
    // Any other stop of ours (a page, a scroll area, read-only text) shows text and takes none.
    return "AXStaticText";
}

void followTextFocus(QWidget& window, platform::WindowFacts& facts, platform::Application& application)
{
    window.setProperty(kFollowed, true);
    window.setProperty(kFacts, QVariant::fromValue(reinterpret_cast<quintptr>(&facts)));
    new ShownFollowed(window, facts, application);
    QPointer<QWidget> held(&window);
    facts.focusedText = [held]() -> std::optional<std::string> {
        auto* focus = held ? held->focusWidget() : nullptr;
        if (auto* editor = qobject_cast<QPlainTextEdit*>(focus); editor && !editor->isReadOnly())
            return heldText(*editor).toStdString();
        if (auto* field = qobject_cast<QLineEdit*>(focus); field && !field->isReadOnly() && !hidesItsText(*field))
            return field->text().toStdString();
        return std::nullopt;
    };
    facts.focusedRole = [held]() -> std::optional<std::string> {
        return controlRole(held ? held->focusWidget() : nullptr);
    };
    facts.focusedSelection = [held]() -> std::optional<platform::Range> {
        auto* focus = held ? held->focusWidget() : nullptr;
        if (auto* editor = qobject_cast<QPlainTextEdit*>(focus)) {
            QTextCursor cursor = editor->textCursor();
            return platform::Range { cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart() };
        }
        if (auto* field = qobject_cast<QLineEdit*>(focus))
            return field->hasSelectedText() ? platform::Range { field->selectionStart(), field->selectionLength() }
                                            : platform::Range { field->cursorPosition(), 0 };
        return std::nullopt;
    };
    // Only the part that changed is replaced, as typing does: the rest of the text, its undo
    // history and the scroll position stay.
    facts.setFocusedText = [held](const std::string& text, platform::Range selection) {
        auto* focus = held ? held->focusWidget() : nullptr;
        auto shown = QString::fromStdString(text);
        auto* editor = qobject_cast<QPlainTextEdit*>(focus);
        auto* field = qobject_cast<QLineEdit*>(focus);
        if (editor && editor->isReadOnly())
            editor = nullptr;
        if (field && (field->isReadOnly() || hidesItsText(*field)))
            field = nullptr;
        if (!editor && !field)
            return false;
        QString now = editor ? heldText(*editor) : field->text();
        qsizetype head = 0;
        while (head < now.size() && head < shown.size() && now[head] == shown[head])
            ++head;
        if (head > 0 && now[head - 1].isHighSurrogate())
            --head; // never between the halves of a pair
        qsizetype tail = 0;
        while (tail < now.size() - head && tail < shown.size() - head && now[now.size() - 1 - tail] == shown[shown.size() - 1 - tail])
            ++tail;
        if (tail > 0 && now[now.size() - tail].isLowSurrogate())
            --tail;
        auto start = static_cast<int>(head);
        auto removed = static_cast<int>(now.size() - head - tail);
        QString added = shown.mid(head, shown.size() - head - tail);
        auto clamp = [&shown](int64_t at) { return static_cast<int>(std::clamp<int64_t>(at, 0, shown.size())); };
        int anchor = clamp(selection.location), position = clamp(selection.location + selection.length);
        if (editor) {
            QTextCursor cursor(editor->document());
            if (removed > 0 || !added.isEmpty()) {
                cursor.setPosition(start);
                cursor.setPosition(start + removed, QTextCursor::KeepAnchor);
                cursor.insertText(added);
            }
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        } else {
            if (removed > 0 || !added.isEmpty()) {
                field->setCursorPosition(start);
                if (removed > 0)
                    field->setSelection(start, removed);
                field->insert(added);
            }
            if (position > anchor)
                field->setSelection(anchor, position - anchor);
            else
                field->setCursorPosition(anchor);
        }
        // A field may refuse text (its length limit, a validator): only what it holds was taken.
        return (editor ? heldText(*editor) : field->text()) == shown;
    };
    // The caret's place on the screen, for the overlay to stand under it as it does in other
    // apps' fields: Qt's global coordinates are accessibility space's, top left first.
    facts.focusedTextBounds = [held](platform::Range range) -> std::optional<platform::Rect> {
        auto* focus = held ? held->focusWidget() : nullptr;
        std::function<QRect(int64_t)> at;
        if (auto* editor = qobject_cast<QPlainTextEdit*>(focus)) {
            at = [editor](int64_t position) {
                QTextCursor cursor(editor->document());
                auto last = static_cast<int64_t>(std::max(0, editor->document()->characterCount() - 1));
                cursor.setPosition(static_cast<int>(std::clamp<int64_t>(position, 0, last)));
                QRect rect = editor->cursorRect(cursor);
                return QRect(editor->viewport()->mapToGlobal(rect.topLeft()), rect.size());
            };
        } else if (auto* field = qobject_cast<QLineEdit*>(focus)) {
            // A one-line field shows its caret on its one line: another position stands as far
            // from it as the text shown between them is wide.
            at = [field](int64_t position) {
                QString shown = field->displayText();
                auto clamped = static_cast<int>(std::clamp<int64_t>(position, 0, shown.size()));
                QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
                QFontMetrics metrics(field->font());
                int offset = metrics.horizontalAdvance(shown.left(clamped)) - metrics.horizontalAdvance(shown.left(field->cursorPosition()));
                caret.translate(field->layoutDirection() == Qt::RightToLeft ? -offset : offset, 0);
                return QRect(field->mapToGlobal(caret.topLeft()), caret.size());
            };
        } else {
            return std::nullopt;
        }
        QRect rect = at(range.location).united(at(range.location + range.length));
        return platform::Rect { { double(rect.x()), double(rect.y()) }, { double(rect.width()), double(rect.height()) } };
    };
    QObject::connect(qApp, &QApplication::focusChanged, &window, [held, &facts, &application](QWidget*, QWidget* now) {
        if (held && now && now->window() == held)
            application.makeKeyWindow(facts);
    });
}

bool keyboardLeftTheApplication()
{
    return QGuiApplication::applicationState() != Qt::ApplicationActive
        && !platform::keyboardInOwnWindows().value_or(QGuiApplication::focusWindow() != nullptr);
}

KeyWindowsFollowed::KeyWindowsFollowed(platform::Application& application)
{
    // A popup (a menu, a tool tip) or the pill is no window the keyboard is given to.
    auto takesTheKeyboard = [](const QWidget& window) {
        auto type = window.windowType();
        return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Drawer;
    };
    // Qt calls the application inactive once none of its windows has had the keyboard for a
    // moment (another program's window took it, or the window was minimised). Heard for as long as
    // the agent runs, not only while one of its windows lives: it may be in front with none.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [&application] {
        if (keyboardLeftTheApplication())
            application.keyboardLeft();
    });
    QObject::connect(qApp, &QApplication::focusChanged, this, [&application, takesTheKeyboard](QWidget*, QWidget* now) {
        QWidget* window = now ? now->window() : nullptr;
        if (!window || window->property(kFollowed).toBool() || !takesTheKeyboard(*window))
            return;
        // Followed from now on, its facts make it key as the focus moves in it; this time, here.
        auto* followed = new FollowedWindow(*window, application);
        application.makeKeyWindow(followed->facts());
    });
}

} // namespace velmot::ui
