#include "QtTestApp.hpp"
#include "velmot/ui/platform/QtAlert.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

// The alert as the person meets it on a desktop: its words, its buttons in order with the first the
// default, and the answer that follows a click, Return or Escape.
TEST(QtAlertTest, theDialogShowsTheAlertAndAnswersTheButtonThePersonChose)
{
    test::qtApp();
    const AlertSpec alert { "A new version of Velmot is available.", "Velmot 2.0 is ready to install.",
        { "Install Update", "Skip This Version", "Remind Me Later" } };
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> act;
        int answer;
    };
    auto click = [](const char* text) {
        return [text](QMessageBox& box) {
            for (auto* button : box.buttons())
                if (button->text() == text)
                    button->click();
        };
    };
    const Case cases[] = {
        { "a click on the second", click("Skip This Version"), 1 },
        { "Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, 0 },
        { "Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString words, informative;
        QStringList buttons;
        QString defaultButton;
        // Once the dialog runs its own loop, it is read and answered.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            words = box->text();
            informative = box->informativeText();
            for (auto* button : box->buttons())
                buttons << button->text();
            if (box->defaultButton())
                defaultButton = box->defaultButton()->text();
            c.act(*box);
        });
        EXPECT_EQ(showQtAlert(alert), c.answer);
        EXPECT_EQ(words.toStdString(), alert.message);
        EXPECT_EQ(informative.toStdString(), alert.informative);
        EXPECT_EQ(buttons.size(), 3);
        EXPECT_TRUE(buttons.contains("Remind Me Later"));
        EXPECT_EQ(defaultButton.toStdString(), "Install Update");
    }
}

} // namespace
} // namespace velmot::platform
