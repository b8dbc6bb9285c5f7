// The uninstaller's confirmation sheet as a real widget, offscreen: what shows in each state,
// what the keys do, and the gallery pictures of the states a person meets.

#include "ui/Gallery.hpp"
#include "ui/QtTestApp.hpp"
#include "ui/ShownText.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/settings/UninstallSheet.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace velmot::test {
namespace {

// Drives the uninstall sheet through its ready, working, refused and stuck states, then registers
// a gallery picture of each. SheetScene joins a real model and sheet to callbacks that record what
// they get instead of removing files. A press on Uninstall hands the second callback the ticked
// titles and a function to answer with; the test calls that function later with an outcome, and
// the sheet changes state. An answer must therefore follow a press, as `finish` is empty before
// the first one. SheetShot works the same way, with the gallery entries moving the model instead
// of mouse clicks.
const std::string kOther = "Other speech models in shared folders (may be used by other apps)";
const std::string kFormer = "Settings, vocabulary and logs from tamsel, Velmot's old name";

// Each row is a title, a size in bytes and a flag: false puts the row in the card, true makes it
// an opt-in checkbox. The tests index checkboxes() by the order of the opt-in rows here, so 0 is
// kOther and 1 is kFormer.
std::vector<Uninstall::SheetRow> someRows()
{
    return {
        { "Open at login (Velmot's LaunchAgent)", 4'096, false },
        { "Speech models Velmot downloaded", 487'654'321, false },
        { "Caches, including the last transcript", 36'864, false },
        { "Settings and vocabulary", 16'384, false },
        { "Preferences", 4'096, false },
        { "Logs", 1'253'376, false },
        { kOther, 1'620'123'456, true },
        { kFormer, 12'288, true },
    };
}

// A sheet whose removal answers when the test says.
struct SheetScene {
    // The callbacks stand in the order cancel, uninstall, quit. They capture `this`, so a scene
    // must stay where it was built, and they write to members declared after the model and the
    // sheet, so they may run only once the scene is complete.
    explicit SheetScene(std::vector<Uninstall::SheetRow> rows = someRows())
        : model(std::move(rows),
            { [this] { acts.push_back("cancel"); },
                [this](std::set<std::string> ticked, ui::UninstallSheetModel::Finished done) {
                    // One entry is added per press, so the size of `asked` counts the removals
                    // requested.
                    asked.push_back(std::move(ticked));
                    // Kept and not called, which holds the sheet in its working state until the
                    // test answers. A later press replaces it.
                    finish = std::move(done);
                },
                [this] { acts.push_back("quit"); } })
    {
        // The scene never calls show(), so the sheet gets its size here; the mouse clicks need
        // buttons and labels that have a place in it.
        sheet.adjustSize();
    }

    // The removal answers: refused (a take went on), stuck (the Trash move failed) or done.
    void answerRefused() { finish(Uninstall::Outcome::refusal(std::string(Uninstall::kRefusedText))); }
    void answerStuck() { finish(Uninstall::Outcome::stuck()); }

    // Stays the first member: members are built in the order declared, and a QWidget needs the
    // QApplication to exist. For the same reason the sheet comes after the model and the
    // environment it is built from, and is destroyed before them.
    QApplication& app = qtApp();
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.workspace() };
    ui::UninstallSheetModel model;
    ui::UninstallSheet sheet { model, environment };
    std::vector<std::string> acts;
    std::vector<std::set<std::string>> asked;
    ui::UninstallSheetModel::Finished finish;
};

// isVisibleTo() tells whether the widget would show if its window did. Plain isVisible() would be
// false for every part of a sheet that is not on screen.
bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }

TEST(UninstallSheetTest, theReadySheetListsThePlainRowsInTheCardAndTheOptInRowsAsCheckboxes)
{
    SheetScene scene;
    auto& sheet = scene.sheet;
    EXPECT_EQ(sheet.width(), 440);
    EXPECT_EQ(sheet.title()->text(), "Uninstall Velmot?");
    EXPECT_FALSE(shown(sheet.stuckText()));
    // The search goes through all levels below the card, so labels nested inside rows count too.
    auto labels = sheet.card()->findChildren<QLabel*>();
    QStringList texts;
    for (auto* label : labels)
        texts << label->text();
    EXPECT_TRUE(texts.contains("Speech models Velmot downloaded"));
    // Sizes use decimal units: 487,654,321 bytes divided by 1,000,000 is 487.65, shown as 487.7.
    // Dividing by 1,048,576 would give 465.1.
    EXPECT_TRUE(texts.contains("487.7 MB"));
    EXPECT_FALSE(texts.contains(QString::fromStdString(kOther)));
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(sheet.checkboxes().size(), 2u);
    EXPECT_EQ(sheet.checkboxes()[0]->accessibleName().toStdString(), kOther);
    EXPECT_FALSE(sheet.checkboxes()[0]->isChecked());
    EXPECT_FALSE(shown(sheet.refusal()));
    EXPECT_FALSE(shown(sheet.progress()));
    EXPECT_TRUE(shown(sheet.cancelButton()) && sheet.cancelButton()->isEnabled());
    EXPECT_TRUE(shown(sheet.uninstallButton()) && sheet.uninstallButton()->isEnabled());
    EXPECT_FALSE(shown(sheet.quitButton()));
}

TEST(UninstallSheetTest, withNoOptInRowsThereIsNoCheckboxAndWithNoPlainRowsTheCardIsEmpty)
{
    SheetScene plainOnly({ { "Logs", 4'096, false } });
    EXPECT_TRUE(plainOnly.sheet.checkboxes().empty());
    // With an opt-in row alone the card holds no label, yet Uninstall is still offered.
    SheetScene optInOnly({ { kFormer, 4'096, true } });
    EXPECT_TRUE(optInOnly.sheet.card()->findChildren<QLabel*>().empty());
    EXPECT_TRUE(shown(optInOnly.sheet.uninstallButton()));
}

TEST(UninstallSheetTest, aTickedBoxIsHandedOnAndWorkingDisablesEverything)
{
    SheetScene scene;
    auto& sheet = scene.sheet;
    // A click goes to the widget's centre unless a point is given, and a QCheckBox answers just on
    // its box and text. The point 4 pixels from the left edge, halfway down, lands on the box.
    QTest::mouseClick(sheet.checkboxes()[1], Qt::LeftButton, {}, QPoint(4, sheet.checkboxes()[1]->height() / 2));
    EXPECT_EQ(scene.model.ticked(), std::set<std::string> { kFormer });
    // The title beside a box ticks it too, and a second click unticks it.
    QLabel* title = nullptr;
    // The search covers the whole list, since the opt-in titles are outside the card.
    for (auto* label : sheet.list()->findChildren<QLabel*>())
        if (label->text().toStdString() == kOther)
            title = label;
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_TRUE(sheet.checkboxes()[0]->isChecked());
    QTest::mouseClick(title, Qt::LeftButton);
    // Two clicks on the title cancel out, so the set is back to the one box ticked at the start.
    EXPECT_EQ(scene.model.ticked(), std::set<std::string> { kFormer });
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    // One press hands on one set. Nothing calls `finish` in this test, so the checks below see the
    // sheet while it is working.
    EXPECT_EQ(scene.asked, (std::vector<std::set<std::string>> { { kFormer } }));
    EXPECT_TRUE(shown(sheet.progress()));
    EXPECT_FALSE(sheet.checkboxes()[0]->isEnabled());
    EXPECT_FALSE(sheet.cancelButton()->isEnabled());
    EXPECT_FALSE(sheet.uninstallButton()->isEnabled());
}

TEST(UninstallSheetTest, aRefusalShowsTheWarningUntilTheNextPress)
{
    SheetScene scene;
    auto& sheet = scene.sheet;
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    scene.answerRefused();
    EXPECT_TRUE(shown(sheet.refusal()));
    EXPECT_EQ(sheet.refusalText()->text().toStdString(), Uninstall::kRefusedText);
    EXPECT_FALSE(shown(sheet.progress()));
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    EXPECT_FALSE(shown(sheet.refusal()));
    // A refusal is not final: the second press reaches the removal callback again.
    EXPECT_EQ(scene.asked.size(), 2u);
}

// No label of the sheet draws markup, in whichever state it stands.
TEST(UninstallSheetTest, everyLabelIsPlainTextInEachState)
{
    SheetScene scene;
    auto& sheet = scene.sheet;
    EXPECT_EQ(labelsNotPlain(sheet), std::vector<std::string> {}) << "ready";
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    scene.answerRefused();
    EXPECT_EQ(labelsNotPlain(sheet), std::vector<std::string> {}) << "refused";
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    scene.answerStuck();
    EXPECT_EQ(labelsNotPlain(sheet), std::vector<std::string> {}) << "stuck";
}

TEST(UninstallSheetTest, stuckShowsOnlyTheTextAndQuitWhichReturnPresses)
{
    SheetScene scene;
    auto& sheet = scene.sheet;
    QTest::mouseClick(sheet.uninstallButton(), Qt::LeftButton);
    scene.answerStuck();
    EXPECT_EQ(sheet.title()->text(), "Drag Velmot to the Trash");
    EXPECT_TRUE(shown(sheet.stuckText()));
    EXPECT_FALSE(shown(sheet.list()));
    EXPECT_FALSE(shown(sheet.cancelButton()));
    EXPECT_FALSE(shown(sheet.uninstallButton()));
    EXPECT_TRUE(shown(sheet.quitButton()));
    // Escape goes first, while `acts` is still empty, to show that it neither cancels nor quits in
    // this state.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(scene.acts.empty());
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(scene.acts, std::vector<std::string> { "quit" });
}

TEST(UninstallSheetTest, escapeCancelsAndReturnNeverStartsTheRemoval)
{
    SheetScene scene;
    QTest::keyClick(&scene.sheet, Qt::Key_Return);
    EXPECT_TRUE(scene.asked.empty());
    QTest::keyClick(&scene.sheet, Qt::Key_Escape);
    // The exact list also shows that the earlier Return recorded nothing.
    EXPECT_EQ(scene.acts, std::vector<std::string> { "cancel" });
}

// --- The gallery ----------------------------------------------------------------------------------

struct SheetShot : GalleryShot {
    // The gallery presses no button, so cancel and quit do nothing. The middle callback keeps
    // `done` for the entries that go on to an answer.
    explicit SheetShot(GalleryContext& context)
        : model(someRows(),
            { [] {}, [this](std::set<std::string>, ui::UninstallSheetModel::Finished done) { finish = std::move(done); }, [] {} })
        , sheet(model, context.environment)
    {
    }
    QWidget& widget() override
    {
        // Sized on request and not in the constructor, because the entries change the model's
        // state after the shot is built, and with it what the sheet shows.
        sheet.adjustSize();
        return sheet;
    }

    ui::UninstallSheetModel model;
    ui::UninstallSheet sheet;
    ui::UninstallSheetModel::Finished finish;
};

// Ticks one of the two opt-in rows, so the picture has both a ticked and an empty box.
const GalleryEntry ready("uninstall-sheet-ready", [](GalleryContext& context) {
    auto shot = std::make_unique<SheetShot>(context);
    shot->model.setTicked(kFormer, true);
    return shot;
});

// The removal is never answered, so the sheet is still working when it is drawn.
const GalleryEntry working("uninstall-sheet-working", [](GalleryContext& context) {
    auto shot = std::make_unique<SheetShot>(context);
    shot->model.uninstall();
    return shot;
});

// uninstall() has to come before finish(), since it is the call that fills `finish`.
const GalleryEntry refused("uninstall-sheet-refused", [](GalleryContext& context) {
    auto shot = std::make_unique<SheetShot>(context);
    shot->model.uninstall();
    shot->finish(Uninstall::Outcome::refusal(std::string(Uninstall::kRefusedText)));
    return shot;
});

// Follows the same order as the refused entry, ending in the state that leaves Quit as the one
// button.
const GalleryEntry stuck("uninstall-sheet-stuck", [](GalleryContext& context) {
    auto shot = std::make_unique<SheetShot>(context);
    shot->model.uninstall();
    shot->finish(Uninstall::Outcome::stuck());
    return shot;
});

} // namespace
} // namespace velmot::test
