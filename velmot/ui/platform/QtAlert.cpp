#include "velmot/ui/platform/QtAlert.hpp"

#include "velmot/ui/view/Look.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace velmot::platform {

int showQtAlert(const AlertSpec& alert, ui::ViewEnvironment* environment)
{
    QPointer<QWidget> origin = QApplication::activeWindow();
    // A window shown a moment ago may not have the keyboard yet: the alert still comes from it.
    for (auto* window : QApplication::topLevelWidgets())
        if (!origin && window->isVisible() && window->windowType() == Qt::Window
            && !window->windowFlags().testFlag(Qt::FramelessWindowHint) && !window->windowTitle().isEmpty())
            origin = window;
    QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velmot"), QString::fromStdString(alert.message),
        QMessageBox::NoButton, origin);
    if (origin)
        ui::followWindowLook(box, *origin);
    else if (environment)
        ui::followLook(box, *environment);
    ui::edgeWithoutWindowManager(box);
    if (!alert.informative.empty())
        box.setInformativeText(QString::fromStdString(alert.informative));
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
    if (origin && origin->isVisible()) {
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
