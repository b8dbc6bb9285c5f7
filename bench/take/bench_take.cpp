// A take's own overhead: from the key's release to the text in the simulated focused app, with an
// engine that answers at once, so every microsecond measured is ours (classifying the release,
// the hand-over, the landing in turn, the pipeline, the key wait's first look, spacing, typing).
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/take/TakeSession.hpp"

#include <benchmark/benchmark.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

using namespace velmot;
using namespace std::chrono_literals;

class AtOnce : public Transcriber {
public:
    explicit AtOnce(std::string text = "um so the quarterly numbers look fine, let's ship it on Friday")
        : text_(std::move(text))
    {
    }
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token) override { return text_; }

private:
    std::string text_;
};

// Takes from the key's release to the text in the simulated focused app, each iteration one take.
class Takes {
public:
    explicit Takes(std::string text)
        : holder_ { std::make_shared<AtOnce>(std::move(text)), "bench" }
    {
    }

    void run(benchmark::State& state)
    {
        for (auto _ : state) {
            state.PauseTiming();
            env_.apps().focusElement(platform::sim::SimEnvironment::kScribePid, platform::sim::SimElement {});
            session_.begin(monitor_);
            env_.advance(2s);
            state.ResumeTiming();

            session_.finish();
            env_.runUntilIdle();

            state.PauseTiming();
            if (env_.apps().text(platform::sim::SimEnvironment::kScribePid).empty())
                state.SkipWithError("the take was not typed");
            env_.advance(5s); // the pill's flashes and timers of this take run out
            state.ResumeTiming();
        }
    }

private:
    platform::sim::SimEnvironment env_;
    [[maybe_unused]] bool hears_ = [this] {
        env_.audio().setSource(platform::sim::SimAudio::kBuiltInMicrophone, platform::sim::SimAudio::Tone { 440, { 0.3f } });
        return true;
    }();
    AudioCapture capture_ { env_.platform(), {}, [](std::string_view) { }, env_.home() / "borrowed-input.json" };
    TranscriberHolder holder_;
    MenuBarController menu_ { { Hotkey::fn(), std::nullopt, 30, false, "parakeet" }, env_.platform(), nullptr, 22 };
    ui::RecordingOverlay overlay_ { env_.platform() };
    AlertLedger ledger_ { std::nullopt };
    std::unique_ptr<icu::TimeZone> zone_ { icu::TimeZone::createTimeZone("UTC") };
    Health health_ { ledger_, [this] { return env_.clock().wallNow(); }, [](const Health::Alert&) { },
        [](const std::string&) { }, *zone_ };
    TranscriptRecall recall_ { env_.pasteboards().generalBoard(), env_.runLoop(), env_.platform().appCenter };
    HotkeyMonitor monitor_ { env_.platform(), Hotkey::fn(), std::nullopt };
    TakeOptions options_ = [] {
        TakeOptions options;
        options.wantPreview = false;
        return options;
    }();
    TakeSession session_ { capture_, holder_, menu_, &overlay_, options_, health_, { env_.platform(), recall_, nullptr, {} },
        { [](std::string_view) { }, [](std::string_view) { } } };
};

void BM_ReleaseToTyped(benchmark::State& state)
{
    Takes takes("um so the quarterly numbers look fine, let's ship it on Friday");
    takes.run(state);
}
BENCHMARK(BM_ReleaseToTyped)->Unit(benchmark::kMicrosecond);

// A long take of N kilobytes, typed in chunks into the field: the time grows with the text, not
// with its square (the field's updates, the posted keys and the chunks are each a step per chunk).
void BM_LongTakeTyped(benchmark::State& state)
{
    const std::string sentence = "so the build failed again, and the tests ran for an hour. ";
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0)) << 10)
        text += sentence;
    Takes takes(text);
    takes.run(state);
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LongTakeTyped)->RangeMultiplier(4)->Range(16, 1024)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace
