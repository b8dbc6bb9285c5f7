#include "velmot/ui/view/TextFocus.hpp"

#include "velmot/platform/Application.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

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
    QObject::connect(qApp, &QApplication::focusChanged, &window, [held, &facts, &application](QWidget*, QWidget* now) {
        if (held && now && now->window() == held)
            application.makeKeyWindow(facts);
    });
}

} // namespace velmot::ui
