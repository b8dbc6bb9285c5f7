// The recording pill with a preview of 1 KB and of 1 MB, in Chinese and Japanese (no space to wrap
// at) and in English, measured with the windows' fonts offscreen: `BM_PillPreview` is one change of
// the preview (the model's trimming and widths, and the pill laid out again), `BM_PillFrame` one
// frame painted while the meter moves. Neither should grow with the preview. `BM_PillPreview` also
// takes texts a model or server could send though no speech gives them, of 8 KB and 1 MB: one
// letter with a run of marks stacked on it (a word of almost no width), and families of emoji
// joined by ZWJ (slow for the fonts to measure, many to a line).
#include "OffscreenApplication.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmot;

QApplication& application() { return bench::offscreenApplication("bench_ui_pill"); }

enum Kind : int64_t { english, cjk, marks, families };

const char* label(int64_t kind)
{
    const char* labels[] = { "English", "Chinese and Japanese", "a letter and its marks", "ZWJ families" };
    return labels[kind];
}

std::string repeated(std::string_view piece, int64_t bytes)
{
    std::string text;
    while (text.size() < static_cast<size_t>(bytes))
        text += piece;
    return text;
}

std::string preview(int64_t bytes, int64_t kind)
{
    switch (kind) {
    case cjk:
        return repeated("我们明天下午三点见面，讨论，然后一起看新的设计。今日は東京で会いましょう。", bytes);
    case marks:
        return "a" + repeated("\u0301\u0316", bytes);
    case families:
        return repeated("👨‍👩‍👧‍👦 ", bytes);
    default:
        return repeated("so the build failed again, and the tests ran for an hour. ", bytes);
    }
}

// Two texts of the size that the pill draws differently.
std::array<std::string, 2> twoPreviews(int64_t bytes, int64_t kind)
{
    const std::string text = preview(bytes, kind);
    switch (kind) {
    case cjk:
        return { text + " 好的，就这样。", text + " 明天见，再见。" };
    case marks: // one word, its letter changed
        return { text, "o" + text.substr(1) };
    case families:
        return { text + "👍", text + "👋 👋" };
    default:
        return { text + " and that was that.", text + " so we all went home." };
    }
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
    const auto texts = twoPreviews(state.range(0), state.range(1));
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
    state.SetLabel(label(state.range(1)));
}
BENCHMARK(BM_PillPreview)
    ->ArgsProduct({ { 1 << 10, 1 << 20 }, { cjk, english } })
    ->ArgsProduct({ { 8 << 10, 1 << 20 }, { marks, families } })
    ->Unit(benchmark::kMicrosecond);

void BM_PillFrame(benchmark::State& state)
{
    application();
    Pill pill;
    pill.model.setPreview(preview(state.range(0), state.range(1)));
    int frame = 0;
    for (auto _ : state) {
        pill.model.pushLevel(++frame % 2 ? 0.5f : 0.05f);
        pill.image.fill(Qt::transparent);
        pill.pill.render(&pill.image);
    }
    state.SetLabel(label(state.range(1)));
}
BENCHMARK(BM_PillFrame)->ArgsProduct({ { 1 << 10, 1 << 20 }, { cjk, english } })->Unit(benchmark::kMicrosecond);

} // namespace
