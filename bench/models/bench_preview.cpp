// The live preview over a long take: one look and pass every 0.6 s while the take grows, at 1,
// 10 and 30 minutes of audio. The engine answers at once, so a pass costs what the loop itself
// does (the look at the samples, the peak of the new audio, the window handed over). Counters:
// the most a look copied out of the take, beside the take's own size.
#include "velmot/audio/SampleTail.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace velmot;
using namespace std::chrono_literals;

constexpr size_t kPerSecond = 16000;
constexpr size_t kPerPass = 9600; // 0.6 s of speech between looks

class AtOnce : public Transcriber {
public:
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float> samples, std::stop_token) override
    {
        passes.fetch_add(1);
        return samples.back() > 0.5f ? "words" : "";
    }
    std::atomic<int64_t> passes = 0;
};

// The take as the capture holds it, growing as the person speaks.
struct Take {
    std::mutex lock;
    std::vector<float> samples;
    size_t largestCopy = 0;
};

void BM_PreviewPassOverLongTake(benchmark::State& state)
{
    size_t minutes = static_cast<size_t>(state.range(0));
    platform::sim::SimEnvironment env;
    auto engine = std::make_shared<AtOnce>();
    auto take = std::make_shared<Take>();
    // Room for the take and every pass the run adds, so growing it never moves it.
    take->samples.reserve(minutes * 60 * kPerSecond + (static_cast<size_t>(state.max_iterations) + 4) * kPerPass);
    take->samples.assign(minutes * 60 * kPerSecond, 0.3f);

    StreamingPreview preview(env.runLoop(), env.clock(), env.pool(), [](std::string_view) { });
    preview.start(
        [take](size_t from, size_t keep) {
            std::lock_guard lock(take->lock);
            auto tail = SampleTail::of(take->samples, from, keep);
            take->largestCopy = std::max(take->largestCopy, tail.samples.size());
            return tail;
        },
        engine, [](const std::string& text) { benchmark::DoNotOptimize(text.data()); });
    env.advance(600ms); // the run's first look
    env.runUntilIdle();
    {
        std::lock_guard lock(take->lock);
        take->largestCopy = 0;
    }

    int64_t before = engine->passes.load();
    for (auto _ : state) {
        {
            std::lock_guard lock(take->lock);
            take->samples.insert(take->samples.end(), kPerPass, 0.3f);
            take->samples.back() = 0.9f;
        }
        env.advance(600ms);
        env.runUntilIdle();
    }
    if (engine->passes.load() - before != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a look ran no pass");
    preview.cancel();
    env.runUntilIdle();
    std::lock_guard lock(take->lock);
    state.counters["take_MB"] = static_cast<double>(take->samples.size() * sizeof(float)) / (1 << 20);
    state.counters["copied_per_look_MB"] = static_cast<double>(take->largestCopy * sizeof(float)) / (1 << 20);
}
BENCHMARK(BM_PreviewPassOverLongTake)
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(50)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
