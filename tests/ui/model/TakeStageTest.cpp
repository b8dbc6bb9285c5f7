// Take stages as the notification carries them, and the last take's outcome.

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/TakeStage.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

// The raw strings are spelled out as literals instead of being taken from rawValue, and each row
// is checked in both directions. A renamed case or a changed string therefore fails here.
TEST(TakeStageTest, rawValuesAreTheCaseNamesAndOthersGiveNone)
{
    struct Case {
        TakeStage stage;
        std::string_view raw;
    };
    const Case cases[] = {
        { TakeStage::listening, "listening" },
        { TakeStage::transcribing, "transcribing" },
        { TakeStage::waitingForModel, "waitingForModel" },
        { TakeStage::typed, "typed" },
        { TakeStage::copied, "copied" },
        { TakeStage::failed, "failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.stage), c.raw);
        EXPECT_EQ(takeStage(c.raw), c.stage);
    }
    // Each near miss breaks the match in one way: a capital letter, snake case, a trailing space.
    // The lookup has to be exact, with no trimming or case folding.
    for (std::string_view unknown : { "", "Listening", "waiting_for_model", "typed ", "done" }) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(takeStage(unknown), std::nullopt);
    }
}

TEST(TakeStageTest, theNotificationCarriesTheStageAndAReceiverReadsIt)
{
    platform::sim::SimEnvironment env;
    std::vector<std::optional<TakeStage>> heard;
    // The handler stores the parsed result even when it is nullopt, so heard gains one entry per
    // post. That tells a stage that could not be read from a notification that never arrived.
    auto subscription = env.platform().appCenter.observe(std::string(takeStageChanged), nullptr,
        [&](const platform::Notification& n) { heard.push_back(takeStage(n)); });

    env.platform().appCenter.post(takeStageNotification(TakeStage::waitingForModel));
    // An unknown stage value and a missing "stage" key both still reach the receiver, and both
    // read as nullopt.
    env.platform().appCenter.post({ std::string(takeStageChanged), nullptr, { { "stage", "exploded" } } });
    env.platform().appCenter.post({ std::string(takeStageChanged), nullptr, {} });

    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], TakeStage::waitingForModel);
    EXPECT_EQ(heard[1], std::nullopt);
    EXPECT_EQ(heard[2], std::nullopt);
    // front() is the first post, the one built by takeStageNotification and not by hand. The
    // literal name pins the string itself, which the observer above cannot do because it uses the
    // same constant as the sender.
    auto posted = env.platform().appCenter.posted().front();
    EXPECT_EQ(posted.name, "velmot.takeStageChanged");
    EXPECT_EQ(posted.object, nullptr);
    EXPECT_EQ(posted.info, (std::map<std::string, std::string> { { "stage", "waitingForModel" } }));
}

TEST(TakeStageTest, outcomesCompareByCaseAndApp)
{
    EXPECT_EQ(TakeOutcome::copiedBlocked("Vault"), TakeOutcome::copiedBlocked("Vault"));
    EXPECT_NE(TakeOutcome::copiedBlocked("Vault"), TakeOutcome::copiedBlocked("Terminal"));
    EXPECT_NE(TakeOutcome::typed(), TakeOutcome::copiedFailed());
    EXPECT_EQ(TakeOutcome::copiedFocusMoved(), TakeOutcome::copiedFocusMoved());

    // outcome() hands out a reference to state that outlives this test, so the old value is copied
    // first and put back at the end. EXPECT_EQ does not leave the test on failure, so the restore
    // runs either way.
    auto saved = LastTake::outcome();
    LastTake::outcome() = TakeOutcome::copiedNotEditable();
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedNotEditable());
    LastTake::outcome() = saved;
}

} // namespace
} // namespace velmot
