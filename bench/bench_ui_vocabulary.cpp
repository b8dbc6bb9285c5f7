// The Vocabulary pane opened on a file of 100,000 terms (offscreen): the pane built, the file
// read into its editor, its status counted, and the first layout and paint. The file's date moves
// before each opening, so the vocabulary is never one the process already read.
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/VocabularyPaneModel.hpp"
#include "velmot/ui/settings/VocabularyPane.hpp"

#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace velmot;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_ui_vocabulary";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QApplication(argc, argv); // lives to the end: Qt cannot end after its globals
    return *app;
}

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

void BM_ShowVocabularyPane(benchmark::State& state)
{
    application();
    platform::sim::SimEnvironment env;
    ui::ViewEnvironment environment { env.platform().workspace };
    auto url = VocabularyCorrector::resolvedURL();
    std::filesystem::create_directories(url.parent_path());
    std::ofstream(url, std::ios::binary) << vocabularyText(state.range(0));
    auto date = std::filesystem::last_write_time(url);
    std::string status;
    for (auto _ : state) {
        state.PauseTiming();
        date += std::chrono::seconds(1);
        std::filesystem::last_write_time(url, date);
        state.ResumeTiming();

        ui::VocabularyPaneModel model(env.platform(), url);
        {
            ui::VocabularyPane pane(model, environment);
            pane.resize(640, 520);
            model.load(); // as the pane appears
            pane.show();
            QApplication::processEvents();
            benchmark::DoNotOptimize(pane.grab());
            status = pane.status()->text().toStdString();
        }
        QApplication::processEvents();
    }
    state.SetLabel(status);
    state.counters["peak_rss_MB"] = peakMegabytes();
}
BENCHMARK(BM_ShowVocabularyPane)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's share of the opening: the file read and decoded, its terms counted, the status.
void BM_ReadVocabularyForPane(benchmark::State& state)
{
    platform::sim::SimEnvironment env;
    auto url = VocabularyCorrector::resolvedURL();
    std::filesystem::create_directories(url.parent_path());
    std::ofstream(url, std::ios::binary) << vocabularyText(state.range(0));
    auto date = std::filesystem::last_write_time(url);
    for (auto _ : state) {
        state.PauseTiming();
        date += std::chrono::seconds(1);
        std::filesystem::last_write_time(url, date);
        state.ResumeTiming();
        ui::VocabularyPaneModel model(env.platform(), url);
        model.load();
        benchmark::DoNotOptimize(model.status());
        benchmark::DoNotOptimize(model.showsStarter());
    }
}
BENCHMARK(BM_ReadVocabularyForPane)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
