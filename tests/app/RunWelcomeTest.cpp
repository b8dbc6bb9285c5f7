// The agent with its welcome window on the simulated machine and virtual time: shown at launch
// while a permission is missing, brought forward by a reopen, arming the key once as the
// permissions arrive, and on Done arming the key and letting the held notices go.

#include "ui/WelcomeWindowScene.hpp"
#include "velmot/app/RunAgent.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include <sstream>

namespace velmot {
namespace {

using platform::ActivationPolicy;
using platform::HidAccess;
using platform::sim::SimEnvironment;
using Step = ui::OnboardingView::Step;
using namespace std::chrono_literals;

// The scene base brings the simulated machine and the welcome window; this class adds the agent
// that runs on them. Tests set up permissions first and then call start(), because the launch
// decides from them whether the window is shown.
class RunWelcomeTest : public ::testing::Test, protected test::WelcomeWindowScene {
protected:
    RunWelcomeTest() { env.speech().installModel("parakeet-tdt-0.6b"); }
    // The agent goes first, then the work still queued is run while the scene and its machine
    // exist.
    ~RunWelcomeTest() override
    {
        agent.reset();
        env.runUntilIdle();
    }

    // Launches the agent with ready-made settings, so neither flags nor a settings file are
    // resolved here, and returns once the launch work has settled. A test can look at the window
    // straight away.
    RunAgent& start()
    {
        RunNeighbours neighbours;
        neighbours.welcome = &welcome;
        Run::Settings settings { Hotkey::fn(), std::nullopt, std::nullopt, 30, false, {} };
        Run::Options options;
        options.skipDoctor = true;
        agent = std::make_unique<RunAgent>(env.platform(),
            RunAgent::Launch { options, settings, { *ModelRegistry::find("parakeet-tdt-0.6b"), std::nullopt } },
            std::move(neighbours), err);
        agent->start();
        env.runUntilIdle();
        return *agent;
    }

    // Declared before agent, which writes to it, so that it is destroyed after it.
    std::ostringstream err;
    std::unique_ptr<RunAgent> agent;
};

TEST_F(RunWelcomeTest, aMissingPermissionShowsTheWelcomeWindowAndDoneArmsTheKeyAndLetsTheNoticesGo)
{
    // The one missing permission, which is why the list of steps below has a page for it.
    env.permissions().setInputMonitoring(HidAccess::unknown);
    // A heartbeat from ten minutes before the launch, which gives the health check something to
    // report. It has to be in place before start().
    Heartbeat::write({ env.clock().wallNow() - 600s, false }, Heartbeat::url(env.home()));
    auto& run = start();

    ASSERT_TRUE(welcome.visible()) << "shown at launch";
    EXPECT_TRUE(welcome.window()->isVisible());
    EXPECT_EQ(env.application().policyLog().back(), ActivationPolicy::regular);
    EXPECT_TRUE(env.keyboard().taps().empty()) << "no key until the permissions are in";
    EXPECT_EQ(welcome.view()->steps(),
        (std::vector<Step> { Step::welcome, Step::inputMonitoring, Step::micCheck, Step::tryIt, Step::done }));

    // A reopen brings the window forward instead of the settings window.
    int activations = env.application().activations();
    run.menuBar()->reopen();
    EXPECT_EQ(env.application().activations(), activations + 1);
    EXPECT_TRUE(welcome.visible());

    // Virtual time, long enough for the notice to come up. It must wait in the list and not be
    // shown over the welcome window.
    env.advance(3s);
    ASSERT_EQ(run.health().notices.size(), 1u) << "held while the welcome window shows";

    // Two ticks with both permissions arm the key once.
    welcome.view()->advance();
    env.permissions().setInputMonitoring(HidAccess::granted);
    env.advance(2s);
    EXPECT_EQ(env.keyboard().taps().size(), 1u);
    EXPECT_EQ(welcome.view()->current(), Step::micCheck);

    // The view is checked on every turn because it is gone once the window closes.
    while (welcome.view() && welcome.view()->current() != Step::done)
        welcome.view()->advance();
    // The loop also ends when there is no view, so this must hold before the button is pressed.
    ASSERT_NE(welcome.view(), nullptr);
    welcome.view()->primary();
    env.runUntilIdle();

    EXPECT_FALSE(welcome.visible());
    EXPECT_EQ(Config::boolValue("onboarded"), true);
    // Still one: Done must not add a second tap to the one armed when the permission arrived.
    EXPECT_EQ(env.keyboard().taps().size(), 1u);
    EXPECT_EQ(run.tapLife(), (TapLife { true, false }));
    EXPECT_EQ(run.menuBar()->blocked(), std::nullopt);
    // The app is a regular one only while the window shows, and then returns to the menu bar.
    EXPECT_EQ(env.application().policyLog().back(), ActivationPolicy::accessory);
    env.advance(1s);
    EXPECT_TRUE(run.health().notices.empty()) << "let go once the window closed";
}

// Closing early is allowed: the hint goes to the error stream, the menu shows what is missing, and
// the setup can be taken up again from there.
TEST_F(RunWelcomeTest, closedEarlyWithoutThePermissionTheMenuIsBlockedAndOffersToFinish)
{
    env.permissions().setInputMonitoring(HidAccess::denied);
    auto& run = start();
    ASSERT_TRUE(welcome.visible());
    welcome.performClose();
    env.runUntilIdle();
    EXPECT_FALSE(welcome.visible());
    EXPECT_NE(err.str().find("run `velmot setup` to configure permissions."), std::string::npos);
    EXPECT_EQ(run.menuBar()->blocked(), Blocked::inputMonitoring);

    // The menu is opened as a person would open it before its setup item is looked at.
    env.statusBar().click();
    EXPECT_FALSE(run.menuBar()->setupItem().hidden()) << "Finish Setting Up is offered again";
    run.menuBar()->setupClicked();
    env.runUntilIdle();
    EXPECT_TRUE(welcome.visible());
    EXPECT_EQ(welcome.view()->steps(),
        (std::vector<Step> { Step::welcome, Step::inputMonitoring, Step::micCheck, Step::tryIt, Step::done }));
    EXPECT_EQ(welcome.view()->current(), Step::welcome) << "closed on the welcome page, resumed there";
}

// The counterpart to the test above: the same denied permission and the same close, but after the
// app began to quit, so the setup hint must not appear.
TEST_F(RunWelcomeTest, aWindowClosedByTheAppsTerminationRunsNoCloseActions)
{
    env.permissions().setInputMonitoring(HidAccess::denied);
    start();
    ASSERT_TRUE(welcome.visible());
    // The order matters: termination has to be under way before the window closes, or this would
    // count as the person closing it.
    env.application().terminate();
    // Quitting closes every window, the welcome window with them.
    welcome.performClose();
    env.runUntilIdle();
    EXPECT_FALSE(welcome.visible());
    EXPECT_EQ(err.str().find("run `velmot setup` to configure permissions."), std::string::npos) << err.str();
}

} // namespace
} // namespace velmot
