#include "velmot/ui/view/TextFocus.hpp"

#include "velmot/platform/Application.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <algorithm>

namespace velmot::ui {

void followTextFocus(QWidget& window, platform::WindowFacts& facts, platform::Application& application)
{
    QPointer<QWidget> held(&window);
    facts.focusedText = [held]() -> std::optional<std::string> {
        auto* focus = held ? held->focusWidget() : nullptr;
        if (auto* editor = qobject_cast<QPlainTextEdit*>(focus); editor && !editor->isReadOnly())
            return editor->toPlainText().toStdString();
        if (auto* field = qobject_cast<QLineEdit*>(focus); field && !field->isReadOnly())
            return field->text().toStdString();
        return std::nullopt;
    };
    facts.setFocusedText = [held](const std::string& text) {
        auto* focus = held ? held->focusWidget() : nullptr;
        auto shown = QString::fromStdString(text);
        if (auto* editor = qobject_cast<QPlainTextEdit*>(focus); editor && editor->toPlainText() != shown) {
            editor->setPlainText(shown);
            editor->moveCursor(QTextCursor::End);
        } else if (auto* field = qobject_cast<QLineEdit*>(focus); field && field->text() != shown) {
            field->setText(shown);
        }
    };
    // The caret's place on the screen, for the overlay to stand under it as it does in other
    // apps' fields: Qt's global coordinates are accessibility space's, top left first.
    facts.focusedTextBounds = [held](platform::Range range) -> std::optional<platform::Rect> {
        auto* editor = qobject_cast<QPlainTextEdit*>(held ? held->focusWidget() : nullptr);
        if (!editor)
            return std::nullopt;
        auto at = [editor](int64_t position) {
            QTextCursor cursor(editor->document());
            auto last = static_cast<int64_t>(std::max(0, editor->document()->characterCount() - 1));
            cursor.setPosition(static_cast<int>(std::clamp<int64_t>(position, 0, last)));
            QRect rect = editor->cursorRect(cursor);
            return QRect(editor->viewport()->mapToGlobal(rect.topLeft()), rect.size());
        };
        QRect rect = at(range.location).united(at(range.location + range.length));
        return platform::Rect { { double(rect.x()), double(rect.y()) }, { double(rect.width()), double(rect.height()) } };
    };
    QObject::connect(qApp, &QApplication::focusChanged, &window, [held, &facts, &application](QWidget*, QWidget* now) {
        if (held && now && now->window() == held)
            application.makeKeyWindow(facts);
    });
}

} // namespace velmot::ui
