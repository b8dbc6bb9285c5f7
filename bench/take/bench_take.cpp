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
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token) override
    {
        return "um so the quarterly numbers look fine, let's ship it on Friday";
    }
};

void BM_ReleaseToTyped(benchmark::State& state)
{
    platform::sim::SimEnvironment env;
    env.audio().setSource(platform::sim::SimAudio::kBuiltInMicrophone, platform::sim::SimAudio::Tone { 440, { 0.3f } });
    AudioCapture capture { env.platform(), {}, [](std::string_view) { }, env.home() / "borrowed-input.json" };
    TranscriberHolder holder { std::make_shared<AtOnce>(), "bench" };
    MenuBarController menu { { Hotkey::fn(), std::nullopt, 30, false, "parakeet" }, env.platform(), nullptr, 22 };
    ui::RecordingOverlay overlay { env.platform() };
    AlertLedger ledger { std::nullopt };
    std::unique_ptr<icu::TimeZone> zone { icu::TimeZone::createTimeZone("UTC") };
    Health health { ledger, [&] { return env.clock().wallNow(); }, [](const Health::Alert&) { },
        [](const std::string&) { }, *zone };
    TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
    HotkeyMonitor monitor { env.platform(), Hotkey::fn(), std::nullopt };
    TakeOptions options;
    options.wantPreview = false;
    TakeSession session(capture, holder, menu, &overlay, options, health, { env.platform(), recall, nullptr, {} },
        { [](std::string_view) { }, [](std::string_view) { } });

    for (auto _ : state) {
        state.PauseTiming();
        env.apps().focusElement(platform::sim::SimEnvironment::kScribePid, platform::sim::SimElement {});
        session.begin(monitor);
        env.advance(2s);
        state.ResumeTiming();

        session.finish();
        env.runUntilIdle();

        state.PauseTiming();
        if (env.apps().text(platform::sim::SimEnvironment::kScribePid).empty())
            state.SkipWithError("the take was not typed");
        env.advance(5s); // the pill's flashes and timers of this take run out
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReleaseToTyped)->Unit(benchmark::kMicrosecond);

} // namespace
