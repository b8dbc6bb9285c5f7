#include "velmot/ui/platform/QtAlert.hpp"

#include "velmot/ui/view/Look.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace velmot::platform {

namespace {

    const QRegularExpression& addressPattern()
    {
        static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
        return address;
    }

    // An address ("https://…") starts a line of its own, and the words are given the width it
    // needs: it is never broken after its "https://" or anywhere else; the words around it wrap.
    void keepAddressesWhole(QMessageBox& box, const QString& text)
    {
        QString shown = text;
        QStringList addresses;
        auto found = addressPattern().globalMatch(text);
        while (found.hasNext()) {
            auto match = found.next();
            if (match.capturedStart() > 0 && text[match.capturedStart() - 1] == QLatin1Char(' '))
                shown[match.capturedStart() - 1] = QLatin1Char('\n');
            addresses << match.captured();
        }
        box.setInformativeText(shown);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label)
            return;
        // The words may hold an address or a server's words: shown as written, never as markup.
        label->setTextFormat(Qt::PlainText);
        QFontMetrics metrics(label->font());
        for (const auto& address : addresses)
            label->setMinimumWidth(std::max(label->minimumWidth(), metrics.horizontalAdvance(address) + 2));
    }

} // namespace

int showQtAlert(const AlertSpec& alert, ui::ViewEnvironment* environment)
{
    // The alert comes from one of our titled windows: the tray's menu that asked for it, or the pill,
    // may still hold the keyboard, and the alert must neither take their look nor hand them the
    // keyboard back.
    auto canBeOrigin = [](QWidget* window) {
        return window && window->isVisible() && !window->isMinimized() && window->windowType() == Qt::Window
            && !window->windowFlags().testFlag(Qt::FramelessWindowHint) && !window->windowTitle().isEmpty();
    };
    QPointer<QWidget> origin = QApplication::activeWindow();
    if (!canBeOrigin(origin))
        origin = nullptr;
    // A window shown a moment ago may not have the keyboard yet: the alert still comes from it.
    for (auto* window : QApplication::topLevelWidgets())
        if (!origin && canBeOrigin(window))
            origin = window;
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velmot"), QString::fromStdString(alert.message),
        QMessageBox::NoButton, origin);
    box.setTextFormat(Qt::PlainText);
    if (origin)
        ui::followWindowLook(box, *origin);
    else if (environment)
        ui::followLook(box, *environment);
    ui::edgeWithoutWindowManager(box);
    if (!alert.informative.empty())
        keepAddressesWhole(box, QString::fromStdString(alert.informative));
    std::vector<std::string> names = alert.buttons;
    if (names.empty())
        names.push_back("OK");
    std::vector<QPushButton*> buttons;
    for (size_t i = 0; i < names.size(); ++i)
        buttons.push_back(box.addButton(QString::fromStdString(names[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    box.exec();
    // Without a window manager nobody else hands the keyboard back to the window it came from.
    if (origin && origin->isVisible() && !origin->isMinimized()) {
        origin->activateWindow();
        if (focus && focus->window() == origin)
            focus->setFocus(Qt::OtherFocusReason);
    }
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return static_cast<int>(buttons.size() - 1);
}

} // namespace velmot::platform
