// Text paths that once removed or replaced one piece at a time, each moving the rest of the text:
// their input doubles from step to step (60 KB to 960 KB), so a cost that grows with the square of
// the text shows as a fourfold step, a one-pass cost as a twofold one.
#include "velmot/input/TextInjector.hpp"
#include "velmot/platform/TextEdits.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/text/RephraseTrigger.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>

namespace {

using namespace velmot;

// Freed memory stays in the process between iterations, so the kernel's page faults do not hide
// how the work grows with the text.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    return true;
}();

std::string repeated(std::string_view piece, int64_t size)
{
    std::string text;
    text.reserve(static_cast<size_t>(size) + piece.size());
    while (text.size() < static_cast<size_t>(size))
        text += piece;
    return text;
}

void doubling(benchmark::internal::Benchmark* benchmark)
{
    benchmark->RangeMultiplier(2)->Range(60 << 10, 960 << 10)->Unit(benchmark::kMillisecond);
}

void finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A rephrase reply written in code spans: every other character a backtick.
void BM_CleanReplyBackticks(benchmark::State& state)
{
    const std::string reply = repeated("`a", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Rephrase::clean(reply));
    finish(state);
}
BENCHMARK(BM_CleanReplyBackticks)->Apply(doubling);

// A refusal checked against a long spoken text full of commas and typographic apostrophes.
void BM_DeclinesLongSpokenText(benchmark::State& state)
{
    const std::string spoken = repeated("a, b\u2019s, ", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Rephrase::declines("I\u2019m sorry, but I can\u2019t help with that.", spoken));
    finish(state);
}
BENCHMARK(BM_DeclinesLongSpokenText)->Apply(doubling);

// A pasted rewrite of short lines with CRLF line ends.
void BM_TypeableCrlfLines(benchmark::State& state)
{
    const std::string text = repeated("ab\r\n", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(TextInjector::typeable(text, true));
    finish(state);
}
BENCHMARK(BM_TypeableCrlfLines)->Apply(doubling);

// The words of a long take with their byte offsets.
void BM_TriggerWords(benchmark::State& state)
{
    const std::string take = repeated("grüße an alle, ", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(RephraseTrigger::words(take));
    finish(state);
}
BENCHMARK(BM_TriggerWords)->Apply(doubling);

// A text that is nearly all of the pieces replaced, each by a longer one (the recording pill's
// separators).
void BM_ReplacedAll(benchmark::State& state)
{
    const std::string text = repeated("a \u00B7 ", state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(unicode::replacedAll(text, " \u00B7 ", "\u00A0\u00B7 "));
    finish(state);
}
BENCHMARK(BM_ReplacedAll)->Apply(doubling);

// One word of a letter and a run of combining marks whose classes alternate, as a model or a
// server might send: putting them in canonical order must not cost the square of the run. Once
// that cost was 1 s at 64 KB, so these double once (64 KB to 128 KB).
std::string letterWithMarks(int64_t size) { return "a" + repeated("\u0301\u0316", size - 1); }

void doublingOnce(benchmark::internal::Benchmark* benchmark)
{
    benchmark->RangeMultiplier(2)->Range(64 << 10, 128 << 10)->Unit(benchmark::kMillisecond);
}

// The word with a vocabulary of one term, which it is too unlike to become.
void BM_CorrectLetterWithMarks(benchmark::State& state)
{
    const auto corrector = VocabularyCorrector::parse("Moltgraph\n");
    const std::string take = letterWithMarks(state.range(0));
    if (corrector->correct(take) != take)
        state.SkipWithError("the word was corrected");
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(take));
    finish(state);
}
BENCHMARK(BM_CorrectLetterWithMarks)->Apply(doublingOnce);

// The word as the last of a take, looked at for the default trigger phrases.
void BM_TriggerLetterWithMarks(benchmark::State& state)
{
    const auto phrases = RephraseSettings::defaults();
    const std::string take = "thanks, " + letterWithMarks(state.range(0));
    if (RephraseTrigger::match(take, phrases))
        state.SkipWithError("the word was taken for a trigger");
    for (auto _ : state)
        benchmark::DoNotOptimize(RephraseTrigger::match(take, phrases));
    finish(state);
}
BENCHMARK(BM_TriggerLetterWithMarks)->Apply(doublingOnce);

} // namespace
