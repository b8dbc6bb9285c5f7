#include "velmot/app/RunAgent.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "app/RunFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::Seconds;
using platform::sim::SimAudio;
using platform::sim::SimEnvironment;
using ::testing::HasSubstr;

constexpr uint16_t kFnKey = 63;

// `velmot run` in this process on the simulated machine, with what a person does scripted on
// virtual time before the loop starts.
class RunAgentTest : public test::RunFixture {
protected:
    RunAgentTest()
    {
        env_.holdDelivery(true);
        env_.speech().installModel("parakeet-tdt-0.6b");
    }

    // Runs `act` at `seconds` of virtual time after the launch.
    void at(double seconds, std::function<void()> act)
    {
        env_.runLoop().postDelayed(Seconds(seconds), platform::ClockKind::uptime, std::move(act));
    }

    std::string field() { return env_.apps().text(SimEnvironment::kScribePid); }
};

TEST_F(RunAgentTest, aHeldKeyTypesTheCleanedSentenceAndASignalEndsTheAgentThroughItsShutdown)
{
    env_.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 220, { 0.3f } });
    // The live preview's passes and the take's hear the same words.
    env_.speech().transcriber([](std::span<const float>) { return std::vector<std::string> { "um so the meeting moves to Thursday" }; });
    bool tapLive = false;
    std::string typed;
    int terminatedBefore = -1;
    at(5, [&] { env_.keyboard().press(kFnKey, ModifierFlag::fn); });
    at(8, [&] { env_.keyboard().release(kFnKey, ModifierFlag::fn); });
    at(20, [&] {
        typed = field();
        tapLive = !env_.keyboard().taps().empty();
        terminatedBefore = env_.application().terminated();
        env_.raise(SIGTERM);
    });

    EXPECT_EQ(test::statusOf([&] { make({ .skipDoctor = true }).run(); }), std::nullopt);
    EXPECT_EQ(typed, "So the meeting moves to Thursday");
    EXPECT_TRUE(tapLive);
    auto text = err();
    EXPECT_THAT(text,
        HasSubstr("listening on fn hold · default mic · mic: opens on demand, closes after 30s idle · model: "
                  "parakeet-tdt-0.6b · ^C to quit\n"));
    EXPECT_THAT(text, HasSubstr("\nshutting down\n"));
    // The shutdown path: the application terminated (its observers ran: a clean beat) and the
    // agent's menu-bar policy was set on the way in.
    EXPECT_EQ(terminatedBefore, 0);
    EXPECT_EQ(env_.application().terminated(), 1);
    auto beat = Heartbeat::read(Heartbeat::url(home()));
    ASSERT_TRUE(beat.has_value());
    EXPECT_TRUE(beat->clean);
    EXPECT_THAT(env_.application().policyLog(), ::testing::ElementsAre(platform::ActivationPolicy::accessory));
}

TEST_F(RunAgentTest, theMenusAddSelectionAddsTheFocusedSelectionToTheVocabulary)
{
    RunNeighbours neighbours;
    MenuBarController* menu = nullptr;
    neighbours.menuBarMade = [&menu](MenuBarController& made) { menu = &made; };
    system_.neighbours = &neighbours;
    platform::sim::SimElement editor;
    editor.text = u"ask Quarvelin about it";
    editor.caret = 4;
    editor.selectionLength = 9;
    env_.apps().focusElement(SimEnvironment::kScribePid, editor);
    std::string shown;
    at(3, [&] {
        menu->addSelectionClicked();
        shown = menu->stateLine().first;
    });
    at(6, [&] { env_.raise(SIGTERM); });

    EXPECT_EQ(test::statusOf([&] { make({ .skipDoctor = true, .noOverlay = true }).run(); }), std::nullopt);
    EXPECT_EQ(testing::contents(home() / ".config/velmot/vocabulary.txt"), "Quarvelin\n");
    EXPECT_EQ(shown, "Added \u201CQuarvelin\u201D to Vocabulary");
}

} // namespace
} // namespace velmot
