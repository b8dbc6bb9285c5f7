/*
 * Plays network changes against DownloadRetry on a virtual clock and checks the moments at which
 * its callback runs. The table test goes through the simulated environment, where a report and the
 * current state agree. A hand-driven monitor then sets the two apart, because the retry waits for
 * a report but looks at the state again when its time comes. The last tests cover the simulated
 * monitor's own reports and what remains after the watcher is destroyed.
 */
#include "velmot/models/DownloadRetry.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;

// One thing the network (or the clock) does.
struct Step {
    enum class Kind { online, offline, again, wait } kind;
    std::chrono::milliseconds wait {};
};
const Step online { Step::Kind::online };
const Step offline { Step::Kind::offline };
const Step again { Step::Kind::again };
Step after(std::chrono::milliseconds wait) { return { Step::Kind::wait, wait }; }

class DownloadRetryTest : public ::testing::Test {
protected:
    // Starts the watcher with the network as `startOnline`, plays the steps, and answers the
    // virtual times (seconds since the start) at which the retry ran.
    std::vector<double> play(bool startOnline, std::initializer_list<Step> steps)
    {
        // Set before the watcher exists, so the starting state arrives as its first report and not
        // as a change.
        env.network().setOnline(startOnline);
        // The cases of one test share this clock, which keeps moving on, so run times are taken
        // relative to here.
        auto started = env.clock().uptime();
        std::vector<double> runs;
        DownloadRetry retry(env.network(), env.runLoop());
        retry.start([&] { runs.push_back((env.clock().uptime() - started).count()); });
        // Delivers the first report before any step. Without it a start offline might go unseen,
        // and the next online would not count as a return.
        env.runUntilIdle();
        for (const auto& step : steps) {
            switch (step.kind) {
            case Step::Kind::online:
                env.network().setOnline(true);
                break;
            case Step::Kind::offline:
                env.network().setOnline(false);
                break;
            case Step::Kind::again:
                env.network().reportAgain();
                break;
            case Step::Kind::wait:
                env.advance(step.wait);
                break;
            }
        }
        // Long enough for a pending retry to run, and for a second, unwanted one to show up in the
        // result.
        env.advance(1h);
        return runs;
    }

    platform::sim::SimEnvironment env;
};

TEST_F(DownloadRetryTest, onlyAReturnFromOfflineRetriesThreeSecondsLater)
{
    struct Case {
        const char* name;
        bool startOnline;
        std::initializer_list<Step> steps;
        std::vector<double> runs;
    };
    // In the repeated offline case the return at 0 s would retry at 3 s, but offline at 1 s
    // cancels it and the return at 2 s gives 5.0. In "back twice" the extra online report at 1 s
    // does not restart the wait, so the run stays at 3.0.
    const Case cases[] = {
        { "online, online again", true, { again, after(10s), again }, {} },
        { "starts offline, then the first route", false, { after(1s), online }, { 4.0 } },
        { "offline and back", true, { after(5s), offline, after(5s), online }, { 13.0 } },
        { "back, then gone again within three seconds", true, { offline, online, after(2900ms), offline }, {} },
        { "back twice: one retry", true, { offline, online, after(1s), again }, { 3.0 } },
        { "a repeated offline report cancels", true, { offline, online, after(1s), offline, again, after(1s), online },
            { 5.0 } },
        { "two returns, two retries", true, { offline, online, after(10s), offline, online }, { 3.0, 13.0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.startOnline, c.steps), c.runs);
    }
}

// A path monitor whose report and current state a test sets apart, as a real path can drop
// between a report and the moment the retry looks.
struct FakeNetwork : platform::NetworkPathMonitorFactory {
    struct Monitor : platform::NetworkPathMonitor {
        explicit Monitor(FakeNetwork& network)
            : network(network)
        {
        }
        void start(std::function<void(bool)> handler) override { network.handler = std::move(handler); }
        bool currentSatisfied() const override { return network.satisfied; }
        FakeNetwork& network;
    };
    std::unique_ptr<platform::NetworkPathMonitor> make() override { return std::make_unique<Monitor>(*this); }
    // Filled by the monitor's start, so a test can call it only after the retry has started.
    std::function<void(bool)> handler;
    // Changing this sends no report; it is seen only when someone asks for the current state.
    bool satisfied = false;
};

TEST_F(DownloadRetryTest, aRetryWhoseMomentFindsThePathDownDoesNothing)
{
    FakeNetwork network;
    int runs = 0;
    DownloadRetry retry(network, env.runLoop());
    retry.start([&] { ++runs; });
    network.handler(false);
    network.satisfied = true;
    network.handler(true);
    network.satisfied = false; // gone again, not reported yet
    env.advance(3s);
    EXPECT_EQ(runs, 0);
    // No new retry until the next return from offline.
    network.satisfied = true;
    // The last report was also online, so this is no return, although the path was down in
    // between.
    network.handler(true);
    env.advance(1h);
    EXPECT_EQ(runs, 0);
    network.handler(false);
    network.handler(true);
    env.advance(3s);
    EXPECT_EQ(runs, 1);
}

TEST_F(DownloadRetryTest, simulatedMonitorsReportOnTheMainSequence)
{
    std::vector<bool> reports;
    auto monitor = env.network().make();
    EXPECT_EQ(env.network().monitorsStarted(), 0);
    monitor->start([&](bool satisfied) { reports.push_back(satisfied); });
    EXPECT_TRUE(reports.empty()); // delivered later, on the main sequence
    env.runUntilIdle();
    env.network().setOnline(true); // no change, no report
    env.network().setOnline(false);
    env.network().reportAgain();
    // The first report after start, then the change, then the repeat. Setting online while already
    // online adds nothing.
    EXPECT_EQ(reports, (std::vector<bool> { true, false, false }));
    EXPECT_FALSE(monitor->currentSatisfied());
    EXPECT_EQ(env.network().monitorsStarted(), 1);
    monitor.reset();
    env.network().setOnline(true);
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(DownloadRetryTest, nothingRunsOnceTheWatcherIsGone)
{
    env.network().setOnline(false);
    int runs = 0;
    {
        DownloadRetry retry(env.network(), env.runLoop());
        retry.start([&] { ++runs; });
        env.runUntilIdle();
        // Schedules a retry that is still waiting when the scope ends, so the destructor has to
        // cancel it as well as the monitor.
        env.network().setOnline(true);
    }
    env.network().setOnline(false);
    env.network().setOnline(true);
    env.advance(1h);
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace velmot
