/*
 * Checks the size text and the states of the uninstall sheet, with no view and no real removal.
 * The fixture's callbacks record cancel and quit as words, and keep the Finished function that the
 * model hands over with the ticked titles. uninstall() takes the model to working, and the test
 * then calls finish with a refusal, a stuck or a done outcome to move it on. finish is empty until
 * uninstall() has run, so that order matters in each test that answers.
 */
#include "velmot/ui/model/UninstallSheetModel.hpp"

#include <gtest/gtest.h>

namespace velmot::ui {
namespace {

using SheetState = UninstallSheetModel::State;

const std::string kOther = "Other speech models in shared folders (may be used by other apps)";
const std::string kFormer = "Settings, vocabulary and logs from tamsel, Velmot's old name";

TEST(FileSizeTextTest, countsReadInTheSystemsFileUnits)
{
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Units step by 1000, and rounding comes before the unit is settled: 999'500 bytes would round
    // to 1000 KB and so reads "1 MB", and 999'960'000 goes from 999.96 MB to "1 GB". KB has no
    // decimals, MB one (1.25 becomes 1.3), GB up to two (1.23), and trailing zeros are dropped.
    const Case cases[] = {
        { 0, "Zero KB" },
        { 1, "1 byte" },
        { 999, "999 bytes" },
        { 1'000, "1 KB" },
        { 1'499, "1 KB" },
        { 1'500, "2 KB" },
        { 4'096, "4 KB" },
        { 999'499, "999 KB" },
        { 999'500, "1 MB" },
        { 1'000'000, "1 MB" },
        { 1'250'000, "1.3 MB" },
        { 487'654'321, "487.7 MB" },
        { 999'960'000, "1 GB" },
        { 1'234'567'890, "1.23 GB" },
        { 1'500'000'000, "1.5 GB" },
        { 2'000'000'000'000, "2 TB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fileSizeText(c.bytes), c.text);
    }
}

class UninstallSheetModelTest : public ::testing::Test {
protected:
    // The flag on each row decides the split: false puts it among the plain rows, true among the
    // opt-in ones. The model is constructed before the vectors its callbacks write to, so those
    // callbacks may run only once the whole fixture exists.
    UninstallSheetModel model { {
                                    { "Speech models Velmot downloaded", 488'000'000, false },
                                    { kOther, 1'620'000'000, true },
                                    { "Logs", 8'192, false },
                                    { kFormer, 4'096, true },
                                },
        { [this] { acts.push_back("cancel"); },
            [this](std::set<std::string> ticked, UninstallSheetModel::Finished done) {
                asked.push_back(ticked);
                // Kept instead of called, so the model stays in working until the test picks an
                // outcome. A second attempt overwrites the first function.
                finish = std::move(done);
            },
            [this] { acts.push_back("quit"); } } };
    std::vector<std::string> acts;
    std::vector<std::set<std::string>> asked;
    UninstallSheetModel::Finished finish;
};

TEST_F(UninstallSheetModelTest, opensReadyWithTheRowsSplitAndNothingTicked)
{
    EXPECT_EQ(model.state(), SheetState::ready);
    EXPECT_EQ(model.title(), "Uninstall Velmot?");
    ASSERT_EQ(model.plainRows().size(), 2u);
    // The split keeps the given order: "Logs" is third in the full list and second among the plain
    // rows.
    EXPECT_EQ(model.plainRows()[1].title, "Logs");
    ASSERT_EQ(model.optInRows().size(), 2u);
    EXPECT_EQ(model.optInRows()[0].title, kOther);
    EXPECT_TRUE(model.ticked().empty());
    EXPECT_TRUE(model.canAct());
    EXPECT_TRUE(model.canTick());
}

TEST_F(UninstallSheetModelTest, theTickedTitlesAreWhatUninstallHandsOn)
{
    // A title is the key for ticking. kOther is ticked and unticked again, so only kFormer may be
    // left in the set.
    model.setTicked(kFormer, true);
    model.setTicked(kOther, true);
    model.setTicked(kOther, false);
    model.uninstall();
    EXPECT_EQ(asked, (std::vector<std::set<std::string>> { { kFormer } }));
}

TEST_F(UninstallSheetModelTest, whileWorkingNothingCanBeTickedPressedOrCancelled)
{
    int changes = 0;
    auto watching = model.onChange([&] { ++changes; });
    model.uninstall();
    EXPECT_EQ(model.state(), SheetState::working);
    // At least one change is required, not an exact number, so the model may notify more than once
    // per step.
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(model.canAct());
    EXPECT_FALSE(model.canTick());
    // All four calls must be ignored while the removal runs. The empty set covers the tick, the
    // single entry in asked covers the second uninstall, and the empty acts cover Escape and
    // cancel.
    model.setTicked(kOther, true);
    model.uninstall();
    model.pressEscape();
    model.cancel();
    EXPECT_TRUE(model.ticked().empty());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(acts.empty());
}

TEST_F(UninstallSheetModelTest, aRefusalShowsItsTextAndTheNextAttemptHidesItAtOnce)
{
    model.setTicked(kFormer, true);
    model.uninstall();
    finish(Uninstall::Outcome::refusal(std::string(Uninstall::kRefusedText)));
    EXPECT_EQ(model.state(), SheetState::refused);
    EXPECT_EQ(model.refused(), std::string(Uninstall::kRefusedText));
    // Ticks survive a refusal, so the next attempt hands on the same choice without the user
    // ticking again.
    EXPECT_EQ(model.ticked(), std::set<std::string> { kFormer });
    EXPECT_TRUE(model.canAct());

    model.uninstall();
    EXPECT_EQ(model.state(), SheetState::working);
    // finish has not been called for this second attempt, so it is the start of the work that
    // clears the text, not its answer.
    EXPECT_EQ(model.refused(), std::nullopt);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(UninstallSheetModelTest, aFailedTrashMoveLeavesOnlyQuitWhichReturnAnswers)
{
    model.uninstall();
    finish(Uninstall::Outcome::stuck());
    EXPECT_EQ(model.state(), SheetState::stuck);
    EXPECT_EQ(model.title(), "Drag Velmot to the Trash");
    EXPECT_FALSE(model.canAct());
    model.pressEscape();
    EXPECT_TRUE(acts.empty());
    // Return quits only from stuck. The press also moves the model to done, which is why the
    // second press adds no other "quit".
    model.pressReturn();
    EXPECT_EQ(acts, std::vector<std::string> { "quit" });
    EXPECT_EQ(model.state(), SheetState::done);
    model.pressReturn();
    EXPECT_EQ(acts.size(), 1u);
}

TEST_F(UninstallSheetModelTest, aSuccessfulRemovalQuitsOnceAndALateSecondAnswerIsIgnored)
{
    model.uninstall();
    finish(Uninstall::Outcome::done());
    // The same function is called twice. Without a guard the late answer would turn done back into
    // stuck and offer the sheet again.
    finish(Uninstall::Outcome::stuck());
    EXPECT_EQ(acts, std::vector<std::string> { "quit" });
    EXPECT_EQ(model.state(), SheetState::done);
    EXPECT_FALSE(model.canAct());
}

TEST_F(UninstallSheetModelTest, escapeCancelsTheReadyAndRefusedSheetAndReturnNeverStartsTheRemoval)
{
    model.pressReturn();
    EXPECT_TRUE(asked.empty());
    model.pressEscape();
    // Cancelling only calls the callback and leaves the model usable, which is why uninstall() can
    // still start below.
    EXPECT_EQ(acts, std::vector<std::string> { "cancel" });

    model.uninstall();
    finish(Uninstall::Outcome::refusal(std::string(Uninstall::kRefusedText)));
    model.pressReturn();
    EXPECT_EQ(asked.size(), 1u);
    model.pressEscape();
    EXPECT_EQ(acts, (std::vector<std::string> { "cancel", "cancel" }));
}

TEST(UninstallSheetModelLifeTest, anAnswerAfterTheSheetWentDoesNothing)
{
    UninstallSheetModel::Finished finish;
    int quits = 0;
    {
        UninstallSheetModel model({}, { {}, [&](std::set<std::string>, UninstallSheetModel::Finished done) { finish = std::move(done); },
                                          [&] { ++quits; } });
        // The model dies at the end of this block while finish, declared outside it, lives on. The
        // function must therefore notice that its model is gone instead of reaching into it.
        model.uninstall();
    }
    finish(Uninstall::Outcome::done());
    EXPECT_EQ(quits, 0);
}

} // namespace
} // namespace velmot::ui
