// The clean-up a landed take goes through: the stop phrase, filler removal and a 500-term
// vocabulary over the text of a 60-second take (about 150 words); the text of a 60-minute take
// against vocabularies of up to 100,000 terms; beside them, the long runs that
// once cost the square of their length (10,000 and 40,000 spaces or dots, a 1,000-word alias
// against a 1,500-word take, a vocabulary line or a transcript word of 8 to 64 KB), so their
// growth shows.
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/StopPhrase.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <malloc.h>
#include <string>

namespace {

using namespace velmot;

// Freed memory stays in the process between iterations: handing a few hundred kilobytes back to
// the kernel and faulting them in again on every call (costly on a virtual machine) would cost
// more than the clean-up of a long run itself, and hide how that work grows with the run.
[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    return true;
}();

// Made-up names from syllables, reproducible from run to run.
std::string madeUpWord(uint32_t& seed, int syllables)
{
    static const char* const parts[] = { "mol", "tra", "ven", "dex", "ka", "lor", "qui", "sen", "bra", "tox", "ri",
        "pha", "zu", "gel", "mon", "ar" };
    std::string word;
    for (int i = 0; i < syllables; ++i) {
        seed = seed * 1664525u + 1013904223u;
        word += parts[(seed >> 16) % 16];
    }
    return word;
}

std::string vocabularyText()
{
    uint32_t seed = 7;
    std::string text = "# team vocabulary\nEDEL: edel, edle, edl, a dell, Adele, adl, adle, Ed L\n"
                       "Moltgraph: moltgraph, multgraph, multcraft\nNew York Times: the times\nNode.js\nWi-Fi\n";
    for (int i = 0; text.size() < 20'000 && i < 495; ++i) {
        std::string term = madeUpWord(seed, 3);
        term[0] = static_cast<char>(term[0] - 'a' + 'A');
        if (i % 5 == 0)
            term += " " + madeUpWord(seed, 2); // a two-word term
        text += term;
        if (i % 3 == 0)
            text += ": " + madeUpWord(seed, 2) + ", " + madeUpWord(seed, 3);
        text += '\n';
    }
    return text;
}

// About 150 words as a speech model gives them back: fillers, near misses of terms, aliases, and
// the stop phrase at the end.
const std::string kTake
    = "um so I talked to adl this morning about the multgraph rollout and uh he thinks we should move the "
      "launch to next week, um, because the Wi-Fi in the new office is still flaky. I read in the new york "
      "times that cantun is doing the same thing, erm, which is interesting. Anyway, uh, the plan is: we "
      "finish the node.js migration first, then we test the moltgrap importer with real data, and then, um, "
      "we ask Ed L to sign off. If that works we can ship on Thursday. I also want to, uh, check the numbers "
      "for the second quarter, because the dashboard showed something odd yesterday, um, around three in the "
      "afternoon. Let's meet tomorrow at ten and go through it together, and please bring the notes from the "
      "last review, uh, the ones with the open questions. Thanks everyone, over and out.";

void BM_CleanUpTake(benchmark::State& state)
{
    auto corrector = VocabularyCorrector::parse(vocabularyText());
    for (auto _ : state) {
        std::string text = kTake;
        if (auto phrase = StopPhrase::from("over and out"))
            text = phrase->strip(text);
        text = TextCleaner::removeFillers(text);
        text = corrector->correct(text);
        benchmark::DoNotOptimize(text);
    }
    state.counters["terms"] = static_cast<double>(corrector->terms().size());
}
BENCHMARK(BM_CleanUpTake)->Unit(benchmark::kMicrosecond);

void BM_StopPhrase(benchmark::State& state)
{
    for (auto _ : state) {
        auto phrase = StopPhrase::from("over and out");
        benchmark::DoNotOptimize(phrase->strip(kTake));
    }
}
BENCHMARK(BM_StopPhrase)->Unit(benchmark::kMicrosecond);

void BM_RemoveFillers(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TextCleaner::removeFillers(kTake));
}
BENCHMARK(BM_RemoveFillers)->Unit(benchmark::kMicrosecond);

void BM_CorrectWithVocabulary(benchmark::State& state)
{
    auto corrector = VocabularyCorrector::parse(vocabularyText());
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(kTake));
}
BENCHMARK(BM_CorrectWithVocabulary)->Unit(benchmark::kMicrosecond);

// Off the take's path (the cache parses in the background), measured for scale.
void BM_ParseVocabulary(benchmark::State& state)
{
    std::string text = vocabularyText();
    for (auto _ : state)
        benchmark::DoNotOptimize(VocabularyCorrector::parse(text));
}
BENCHMARK(BM_ParseVocabulary)->Unit(benchmark::kMicrosecond);

// A vocabulary of `count` lines: the ordinary one, then made-up terms of two or three syllables.
std::string largeVocabularyText(int64_t count)
{
    std::string text = vocabularyText();
    uint32_t seed = 29;
    for (int64_t lines = 500; lines < count; ++lines) {
        std::string term = madeUpWord(seed, 2 + static_cast<int>(lines % 2));
        term[0] = static_cast<char>(term[0] - 'a' + 'A');
        text += term + '\n';
    }
    return text;
}

// The text of a 60-minute hands-free take (about 9,000 words) corrected with 1,000, 10,000 and
// 100,000 terms: the work grows with the words and the terms each word can be a near miss of.
void BM_CorrectHourWithLargeVocabulary(benchmark::State& state)
{
    auto corrector = VocabularyCorrector::parse(largeVocabularyText(state.range(0)));
    std::string hour;
    for (int minute = 0; minute < 60; ++minute)
        hour += kTake + " ";
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(hour));
    state.counters["terms"] = static_cast<double>(corrector->terms().size());
}
BENCHMARK(BM_CorrectHourWithLargeVocabulary)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ParseLargeVocabulary(benchmark::State& state)
{
    std::string text = largeVocabularyText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(VocabularyCorrector::parse(text));
}
BENCHMARK(BM_ParseLargeVocabulary)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A made-up CJK name of `characters` characters from the first 400 ideographs.
std::string madeUpIdeographs(uint32_t& seed, int characters)
{
    std::string name;
    for (int i = 0; i < characters; ++i) {
        seed = seed * 1664525u + 1013904223u;
        char32_t c = U'\u4E00' + (seed >> 16) % 400;
        name += static_cast<char>(0xE0 | (c >> 12));
        name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        name += static_cast<char>(0x80 | (c & 0x3F));
    }
    return name;
}

// Names pasted as one comma-separated line of 8, 16, 32 and 64 KB: one term as long as the line,
// whose near-miss forms are hashed in one pass, so each doubling costs about twice.
void BM_ParseOneLongLine(benchmark::State& state)
{
    uint32_t seed = 41;
    std::string line;
    while (line.size() < static_cast<size_t>(state.range(0)))
        line += madeUpWord(seed, 3) + ", ";
    for (auto _ : state)
        benchmark::DoNotOptimize(VocabularyCorrector::parse(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseOneLongLine)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Unit(benchmark::kMillisecond);

// An unpunctuated CJK transcript of 8, 16, 32 and 64 KB (one word) against 500 CJK terms.
void BM_CorrectOneLongWord(benchmark::State& state)
{
    uint32_t seed = 43;
    std::string file;
    for (int i = 0; i < 500; ++i)
        file += madeUpIdeographs(seed, 3 + i % 3) + "\n";
    auto corrector = VocabularyCorrector::parse(file);
    std::string transcript;
    while (transcript.size() < static_cast<size_t>(state.range(0)))
        transcript += madeUpIdeographs(seed, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(transcript));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CorrectOneLongWord)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Unit(benchmark::kMillisecond);

// "a", a run of spaces or dots as long as the argument, then "x": no stop phrase, no filler.
std::string longRun(char filler, int64_t length) { return "a" + std::string(static_cast<size_t>(length), filler) + "x"; }

void BM_StopPhraseLongRun(benchmark::State& state, char filler)
{
    auto phrase = StopPhrase::from("over and out");
    std::string text = longRun(filler, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(phrase->strip(text));
}
BENCHMARK_CAPTURE(BM_StopPhraseLongRun, spaces, ' ')->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopPhraseLongRun, dots, '.')->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

void BM_RemoveFillersLongRun(benchmark::State& state, char filler)
{
    std::string text = longRun(filler, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(TextCleaner::removeFillers(text));
}
BENCHMARK_CAPTURE(BM_RemoveFillersLongRun, spaces, ' ')->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveFillersLongRun, dots, '.')->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

// One alias of 1,000 words (beside the ordinary vocabulary) against a take of 1,500 words: 500
// words of the ordinary take, then the whole alias.
void BM_CorrectWithLongAlias(benchmark::State& state)
{
    uint32_t seed = 11;
    std::string alias;
    for (int i = 0; i < 1'000; ++i)
        alias += (i > 0 ? " " : "") + madeUpWord(seed, 2);
    auto corrector = VocabularyCorrector::parse(vocabularyText() + "Long Term: " + alias + "\n");
    std::string take;
    for (int words = 0; words < 500;) {
        for (size_t start = 0; start < kTake.size() && words < 500; ++words) {
            size_t end = std::min(kTake.find(' ', start), kTake.size());
            take += kTake.substr(start, end - start) + " ";
            start = end + 1;
        }
    }
    take += alias;
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(take));
    state.counters["alias words"] = static_cast<double>(corrector->maxWords());
}
BENCHMARK(BM_CorrectWithLongAlias)->Unit(benchmark::kMillisecond);

// Every word of the take an alias (64 KB and 256 KB): the corrected text is built once, so the
// time grows with the take, not with its square.
void BM_CorrectEveryWordAnAlias(benchmark::State& state)
{
    auto corrector = VocabularyCorrector::parse("EDEL: edel\n");
    std::string take;
    while (take.size() < static_cast<size_t>(state.range(0)))
        take += "edel ";
    for (auto _ : state)
        benchmark::DoNotOptimize(corrector->correct(take));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CorrectEveryWordAnAlias)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

// A long reply (1 MB and 4 MB of German words, or one word without a space): whether it reads as
// German is one walk over its characters.
void BM_RemoveFillersLongReply(benchmark::State& state, bool oneWord)
{
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0)))
        text += oneWord ? "abcdefgh" : "ich bin um acht äh da ";
    for (auto _ : state)
        benchmark::DoNotOptimize(TextCleaner::removeFillers(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_RemoveFillersLongReply, german, false)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveFillersLongReply, oneWord, true)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Replies of 60 KB and 240 KB that once cost the square of their length: a run of " __a" (an
// opening underscore bold never closed), "<think>" never closed, "**a" never closed, and a first
// line of "sure text " that never ends in a colon.
void BM_CleanLongReply(benchmark::State& state, std::string piece)
{
    std::string reply;
    while (reply.size() < static_cast<size_t>(state.range(0)))
        reply += piece;
    for (auto _ : state)
        benchmark::DoNotOptimize(Rephrase::clean(reply));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_CleanLongReply, underscores, std::string(" __a"))->Arg(60 << 10)->Arg(240 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanLongReply, think, std::string("<think>"))->Arg(60 << 10)->Arg(240 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanLongReply, bold, std::string("**a"))->Arg(60 << 10)->Arg(240 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanLongReply, leadIn, std::string("sure text "))->Arg(60 << 10)->Arg(240 << 10)->Unit(benchmark::kMillisecond);

} // namespace
