#include "QtTestApp.hpp"
#include "ShownText.hpp"
#include "velmot/ui/platform/QtAlert.hpp"

#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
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

// A menu or the pill that still holds the keyboard when the alert comes is not where it comes
// from: the alert stands over the settings window, in its look, and hands the keyboard back to it.
TEST(QtAlertTest, theAlertComesFromTheTitledWindowNotFromAPopupThatHoldsTheKeyboard)
{
    test::qtApp();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velmot Settings"));
    window.resize(300, 200);
    window.show();
    QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    pill.resize(120, 40);
    pill.show();
    QApplication::setActiveWindow(&pill);
    ASSERT_EQ(QApplication::activeWindow(), &pill);
    QWidget* from = nullptr;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        from = box->parentWidget();
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(showQtAlert(AlertSpec { "No update is available.", "", {} }), 0);
    EXPECT_EQ(from, &window) << "the alert came from " << (from ? from->windowTitle().toStdString() : "no window");
}

// An address in the dialog's words is never broken after its "https://": it stands whole on one
// line, and the words around it wrap.
TEST(QtAlertTest, anAddressStandsWholeOnItsLine)
{
    test::qtApp();
    const std::string address = "https://updates.velmot.example/velmot/appcast.xml";
    const AlertSpec alert { "Velmot could not check for updates.",
        "Could not reach the update server at " + address + ": the connection was refused by the other side.", { "OK" } };
    std::vector<std::string> lines;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        // The label's lines as it lays them out at its width.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            document.setHtml(label->text());
        else
            document.setPlainText(label->text());
        document.setTextWidth(label->contentsRect().width());
        document.size(); // lays the lines out
        for (auto block = document.begin(); block != document.end(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                auto line = block.layout()->lineAt(i);
                lines.push_back(block.text().mid(line.textStart(), line.textLength()).toStdString());
            }
        box->buttons().front()->click();
    });
    showQtAlert(alert);
    ASSERT_GT(lines.size(), 1u) << "the words wrap";
    bool whole = false;
    for (const auto& line : lines)
        whole |= line.find(address) != std::string::npos;
    std::string shown;
    for (const auto& line : lines)
        shown += "[" + line + "]";
    EXPECT_TRUE(whole) << shown;
}

// An address or a server's words in the alert are shown as written: markup in them is not drawn,
// in the message or in the words under it.
TEST(QtAlertTest, markupInTheAlertsWordsIsShownAsWritten)
{
    test::qtApp();
    const AlertSpec alert { "Velmot could not reach <b>studio.lan</b>.",
        "Could not reach the update server at https://studio.lan/<!--feed: <h1>the connection was refused</h1>.", { "OK" } };
    QString message, informative;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            message = test::shownText(*label);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative = test::shownText(*label).replace(QLatin1Char('\n'), QLatin1Char(' '));
        box->buttons().front()->click();
    });
    showQtAlert(alert);
    EXPECT_EQ(message.toStdString(), alert.message);
    EXPECT_EQ(informative.toStdString(), alert.informative) << "as written, an address on a line of its own";
}

} // namespace
} // namespace velmot::platform
