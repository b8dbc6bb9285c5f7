#include "velmot/ui/platform/QtAlert.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace velmot::platform {

int showQtAlert(const AlertSpec& alert)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velmot"), QString::fromStdString(alert.message));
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
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return static_cast<int>(buttons.size() - 1);
}

} // namespace velmot::platform
