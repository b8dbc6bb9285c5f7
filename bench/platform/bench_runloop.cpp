/*
 * Times the simulated run loop and the log stamp: the loop benchmarks keep one environment across
 * iterations, queue callbacks that bump a counter, then drive the loop until they have run.
 */
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <benchmark/benchmark.h>
#include <memory>
#include <unicode/timezone.h>

using namespace std::chrono_literals;

// Posting and draining main-sequence work: the cost every hop to the main sequence pays.
static void BM_PostAndDrain(benchmark::State& state)
{
    velmot::platform::sim::SimEnvironment env({ .temporaryHome = false });
    int counter = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i)
            env.runLoop().post([&] { ++counter; });
        // Draining inside the iteration keeps callbacks from piling up into the next one.
        env.runUntilIdle();
    }
    benchmark::DoNotOptimize(counter);
    // Counting callbacks rather than iterations makes the rates for 1 and 1000 posts comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(1000);

// Timers scheduled out of order and fired by moving virtual time.
static void BM_TimersInDeadlineOrder(benchmark::State& state)
{
    velmot::platform::sim::SimEnvironment env({ .temporaryHome = false });
    int counter = 0;
    for (auto _ : state) {
        // Delays run 0, 919, 838, 757 ms and so on, distinct for 100 timers and at most 999 ms, so
        // the one-second advance reaches every deadline.
        for (int64_t i = 0; i < state.range(0); ++i)
            env.runLoop().postDelayed(velmot::platform::Seconds((i * 7919 % 1000) / 1000.0),
                velmot::platform::ClockKind::uptime, [&] { ++counter; });
        env.advance(1s);
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimersInDeadlineOrder)->Arg(100);

// The stamp of one log line.
static void BM_FormatStamp(benchmark::State& state)
{
    // Zone and instant are fixed before the loop, so only the formatting is timed.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmot::formatStamp(now, *zone));
}
BENCHMARK(BM_FormatStamp);
