// The Vocabulary pane of a file of 10,000 or 100,000 terms, opened in the real settings window
// (offscreen) as a person opens it: the window already on screen on another pane, a click on the
// Vocabulary tab, and the time until the editor is drawn (the file read, its terms counted, the
// layout and the first paint). The panes are built again before each opening, for a file with a
// new date, and the pane shown before is dropped outside the timing. `filled_ms` is the time until
// the last of the terms is in the editor.
#include "OffscreenApplication.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/HubPane.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/VocabularyPaneModel.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/settings/VocabularyPane.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace velmot;

QApplication& application() { return bench::offscreenApplication("bench_ui_vocabulary"); }

// Made-up names of two or three syllables, one a line, some with spellings after a colon.
std::string vocabularyText(int64_t count)
{
    static const char* const parts[] = { "mol", "tra", "ven", "dex", "ka", "lor", "qui", "sen", "bra", "tox", "ri",
        "pha", "zu", "gel", "mon", "ar" };
    uint32_t seed = 3;
    auto word = [&](int syllables) {
        std::string out;
        for (int i = 0; i < syllables; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out += parts[(seed >> 16) % 16];
        }
        return out;
    };
    std::string text = "# team vocabulary\n";
    for (int64_t i = 0; i < count; ++i) {
        std::string term = word(2 + static_cast<int>(i % 2));
        term[0] = static_cast<char>(term[0] - 'a' + 'A');
        text += term;
        if (i % 10 == 0)
            text += ": " + word(2) + ", " + word(3);
        text += '\n';
    }
    return text;
}

double peakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The file the pane shows, `count` terms long.
std::filesystem::path vocabularyFile(int64_t count)
{
    auto url = VocabularyCorrector::resolvedURL();
    std::filesystem::create_directories(url.parent_path());
    std::ofstream(url, std::ios::binary) << vocabularyText(count);
    return url;
}

// The next date of the file, a second after the last.
void touch(const std::filesystem::path& url)
{
    std::filesystem::last_write_time(url, std::filesystem::last_write_time(url) + std::chrono::seconds(1));
}

// Runs the simulated machine's work and Qt's events now pending (layouts, paints, widgets dropped).
void deliver(platform::sim::SimEnvironment& env)
{
    for (int round = 0; round < 3; ++round) {
        env.runUntilIdle();
        platform::QtEventPump::deliver();
    }
}

// Counts the paints of every text editor's viewport.
class EditorPaints final : public QObject {
public:
    EditorPaints() { QCoreApplication::instance()->installEventFilter(this); }
    ~EditorPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<QPlainTextEdit*>(watched->parent()))
            ++count;
        return false;
    }
    int count = 0;
};

void BM_ShowVocabularyPane(benchmark::State& state)
{
    application();
    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ui::ViewEnvironment environment { env.platform().workspace };
    auto url = vocabularyFile(state.range(0));
    ui::DefaultsPaneStore store { env.defaults() };
    ui::HubNavigation navigation { [&env] { return ui::HubNavigation::Inputs::current(env.workspace()); } };
    ui::HubWindowController hub({ env.platform(), environment,
                                    { { HubPane::vocabulary, ui::vocabularyPaneBuilder(env.platform(), [url] { return url; }) } } },
        store, std::string(ui::HubWindowController::kFrameName), navigation);
    hub.open(HubPane::general, nullptr);
    deliver(env);
    auto vocabularyTab = static_cast<int>(hubPaneIndex(HubPane::vocabulary));

    std::string status;
    EditorPaints paints;
    double filled = 0;
    for (auto _ : state) {
        paints.count = 0;
        auto start = std::chrono::steady_clock::now();
        hub.tabs()->setSelectedIndex(vocabularyTab); // the click
        while (paints.count == 0)
            platform::QtEventPump::deliver(); // one pass of Qt's loop

        state.PauseTiming();
        auto* view = dynamic_cast<ui::HubView*>(hub.tabs()->selectedPane());
        auto* pane = view ? dynamic_cast<ui::VocabularyPane*>(view->contentWidget()) : nullptr;
        while (pane && pane->filling())
            deliver(env);
        filled += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!pane || pane->editor()->document()->blockCount() < state.range(0))
            throw std::runtime_error("the Vocabulary pane is not showing the file");
        status = pane->status()->text().toStdString();
        // Back on General with a newer file: the panes are built again there, and the one that
        // showed the terms is dropped.
        hub.tabs()->select(HubPane::general);
        touch(url);
        hub.prepare(HubPane::general);
        deliver(env);
        state.ResumeTiming();
    }
    state.SetLabel(status);
    state.counters["filled_ms"] = benchmark::Counter(filled, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MB"] = peakMegabytes();
}
BENCHMARK(BM_ShowVocabularyPane)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's share of the opening: the file read and decoded, its terms counted, the status.
void BM_ReadVocabularyForPane(benchmark::State& state)
{
    platform::sim::SimEnvironment env;
    auto url = vocabularyFile(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        touch(url);
        state.ResumeTiming();
        ui::VocabularyPaneModel model(env.platform(), url);
        model.load();
        benchmark::DoNotOptimize(model.status());
        benchmark::DoNotOptimize(model.showsStarter());
    }
}
BENCHMARK(BM_ReadVocabularyForPane)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
