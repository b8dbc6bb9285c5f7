// The recording pill with a preview of 1 KB and of 1 MB, in Chinese and Japanese (no space to wrap
// at) and in English, measured with the windows' fonts offscreen: `BM_PillPreview` is one change of
// the preview (the model's trimming and widths, and the pill laid out again), `BM_PillFrame` one
// frame painted while the meter moves. Neither should grow with the preview.
#include "OffscreenApplication.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace velmot;

QApplication& application() { return bench::offscreenApplication("bench_ui_pill"); }

std::string preview(int64_t bytes, bool cjk)
{
    std::string piece = cjk ? "我们明天下午三点见面，讨论，然后一起看新的设计。今日は東京で会いましょう。"
                            : "so the build failed again, and the tests ran for an hour. ";
    std::string text;
    while (text.size() < static_cast<size_t>(bytes))
        text += piece;
    return text;
}

struct Pill {
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.workspace() };
    platform::QtTextMeasure measure;
    ui::OverlayModel model { measure };
    ui::OverlayPill pill { model, environment, env.runLoop() };
    QImage image { 600, 132, QImage::Format_ARGB32_Premultiplied };

    Pill()
    {
        model.state.set(ui::OverlayState::recording("Fn"));
        model.shown.set(true);
    }
};

void BM_PillPreview(benchmark::State& state)
{
    application();
    Pill pill;
    // Two texts of the size taken in turn, each ending in words of its own: the pill shows a long
    // preview's last words, so each step changes what it shows and lays it out again.
    const bool cjk = state.range(1) != 0;
    const std::string text = preview(state.range(0), cjk);
    const std::string texts[] = { text + (cjk ? " 好的，就这样。" : " and that was that."),
        text + (cjk ? " 明天见，再见。" : " so we all went home.") };
    auto drawn = [&] { return pill.pill.layout().main ? pill.pill.layout().main->text : std::vector<std::string> {}; };
    pill.model.setPreview(texts[1]);
    const auto before = drawn();
    pill.model.setPreview(texts[0]);
    if (drawn() == before) {
        state.SkipWithError("the pill draws the same lines for the two texts");
        return;
    }
    size_t turn = 1;
    for (auto _ : state) {
        pill.model.setPreview(texts[turn++ % 2]);
        benchmark::DoNotOptimize(pill.pill.layout().main);
    }
    state.SetLabel(state.range(1) ? "Chinese and Japanese" : "English");
}
BENCHMARK(BM_PillPreview)->ArgsProduct({ { 1 << 10, 1 << 20 }, { 1, 0 } })->Unit(benchmark::kMicrosecond);

void BM_PillFrame(benchmark::State& state)
{
    application();
    Pill pill;
    pill.model.setPreview(preview(state.range(0), state.range(1) != 0));
    int frame = 0;
    for (auto _ : state) {
        pill.model.pushLevel(++frame % 2 ? 0.5f : 0.05f);
        pill.image.fill(Qt::transparent);
        pill.pill.render(&pill.image);
    }
    state.SetLabel(state.range(1) ? "Chinese and Japanese" : "English");
}
BENCHMARK(BM_PillFrame)->ArgsProduct({ { 1 << 10, 1 << 20 }, { 1, 0 } })->Unit(benchmark::kMicrosecond);

} // namespace
