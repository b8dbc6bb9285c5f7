// The rephrase fact guard on the text of a 60-second take (about 900 characters) in English and
// in German, full of numbers, clock times, dates and names, against a faithful rewrite and
// against one that drops a fact; the same take 4 and 16 times over shows how the cost grows.
#include "velmot/text/RephraseGuard.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace velmot;

// Holds one language's input as three parallel texts: a spoken take and two rewrites of it. A
// benchmark wrapper picks the language and a pointer to the rewrite member, judge builds both
// texts at the wanted length, times the guard on them and reports its answer beside the time. The
// views point at string literals, which live as long as the program, so a Take can be constexpr
// and passed by reference without owning any text.
struct Take {
    std::string_view spoken;
    std::string_view faithful;
    std::string_view dropped; // the faithful rewrite without one clock time
};

// The faithful text keeps the facts but changes their form: "half past three" becomes 3:30,
// "twelve thousand dollars" $12,000, "3 prototypes" three, and the phone number loses its inner
// spaces. The dropped text differs from it solely by the missing "at 3:30"; the other time, 4:15,
// stays in the same sentence. Edit both rewrites together, or the two runs will differ by more
// than that one fact.
constexpr Take kEnglish {
    "So I talked to Sarah this morning about the Hamburg launch, and she thinks we should move it from Thursday to "
    "the following Monday, because the supplier still owes us 2,400 units. The contract says twelve thousand "
    "dollars up front and the rest by March 15, which is fine. Mr Becker wants to join the call at half past three, "
    "or at 4:15 if his flight is late. I told him we need about forty five minutes for the demo, and that Tom will "
    "bring the 3 prototypes. The budget for the second quarter is 85,000 euros, and we already spent twenty two "
    "percent of it. Please call me at 0176 12 34 56 if anything changes before Friday. We also have to book room 12 "
    "for eight people on Wednesday at 10:00. Anna said the order of 500 flyers arrives on May 3, so we can hand them "
    "out at the fair. Let's meet tomorrow at ten o'clock and go through the list together. Thanks everyone.",
    "I spoke with Sarah this morning about the Hamburg launch. She suggests moving it from Thursday to the following "
    "Monday, since the supplier still owes us 2,400 units. The contract requires $12,000 up front and the remainder "
    "by March 15, which works. Mr Becker would like to join the call at 3:30, or at 4:15 if his flight is delayed. "
    "The demo needs about 45 minutes, and Tom will bring the three prototypes. The second-quarter budget is "
    "85,000 euros, of which we have already spent 22 percent. Please call me at 0176 123456 if anything changes "
    "before Friday. We also need to book room 12 for 8 people on Wednesday at 10 am. Anna said the order of 500 "
    "flyers arrives on May 3, so we can hand them out at the fair. Let's meet tomorrow at 10:00 to go through the "
    "list together. Thanks, everyone.",
    "I spoke with Sarah this morning about the Hamburg launch. She suggests moving it from Thursday to the following "
    "Monday, since the supplier still owes us 2,400 units. The contract requires $12,000 up front and the remainder "
    "by March 15, which works. Mr Becker would like to join the call, or at 4:15 if his flight is delayed. "
    "The demo needs about 45 minutes, and Tom will bring the three prototypes. The second-quarter budget is "
    "85,000 euros, of which we have already spent 22 percent. Please call me at 0176 123456 if anything changes "
    "before Friday. We also need to book room 12 for 8 people on Wednesday at 10 am. Anna said the order of 500 "
    "flyers arrives on May 3, so we can hand them out at the fair. Let's meet tomorrow at 10:00 to go through the "
    "list together. Thanks, everyone.",
};

// German forms need their own reading: "halb drei" is half an hour before three, hence 14:30 in
// the rewrite, "fünfundvierzig" names the five before the forty, and the point in 3.200 groups
// thousands. The faithful text also swaps "zweiundzwanzig" and 22 between the registrations and
// the people. The dropped text lacks just "auf 14:30 Uhr".
constexpr Take kGerman {
    "Also, ich wollte nur kurz sagen, dass wir das Meeting am Donnerstag mit Herrn Becker auf halb drei verschieben "
    "müssen, weil ich vorher noch einen Arzttermin habe. Frau Dr. Weber hat gestern angerufen, das Angebot liegt bei "
    "3.200 Euro netto, und sie braucht die Unterlagen bis zum 12. März. Wir haben zweiundzwanzig Anmeldungen, also "
    "brauchen wir Zimmer 4 für 22 Leute am Montag um 10 Uhr. Die Rechnung über zwölf tausend Euro geht an die "
    "Buchhaltung, und die IBAN ist DE89 3704 0044 0532 0130 00. Bitte ruf mich unter 0176 12 34 56 an, falls sich "
    "bis Freitag noch etwas ändert. Der Workshop dauert ungefähr fünfundvierzig Minuten, danach gibt es um viertel "
    "nach vier Kaffee. Herr Müller kommt erst im Mai zurück, deshalb übernimmt Frau Schmidt seine Termine bis "
    "dahin. Das Budget für das zweite Quartal beträgt 85.000 Euro, davon sind schon acht Prozent verplant. Und ja, "
    "das wäre es eigentlich.",
    "Ich wollte kurz sagen, dass wir das Meeting am Donnerstag mit Herrn Becker auf 14:30 Uhr verschieben müssen, "
    "weil ich vorher einen Arzttermin habe. Frau Dr. Weber hat gestern angerufen: Das Angebot liegt bei 3.200 Euro "
    "netto, und sie braucht die Unterlagen bis zum 12. März. Wir haben 22 Anmeldungen und brauchen daher Zimmer 4 "
    "für zweiundzwanzig Leute am Montag um 10:00 Uhr. Die Rechnung über 12.000 Euro geht an die Buchhaltung, die "
    "IBAN ist DE89 3704 0044 0532 0130 00. Bitte ruf mich unter 0176 123456 an, falls sich bis Freitag etwas "
    "ändert. Der Workshop dauert etwa 45 Minuten, danach gibt es um 16:15 Uhr Kaffee. Herr Müller kommt erst im Mai "
    "zurück, deshalb übernimmt Frau Schmidt bis dahin seine Termine. Das Budget für das zweite Quartal beträgt "
    "85.000 Euro, davon sind bereits 8 Prozent verplant.",
    "Ich wollte kurz sagen, dass wir das Meeting am Donnerstag mit Herrn Becker verschieben müssen, "
    "weil ich vorher einen Arzttermin habe. Frau Dr. Weber hat gestern angerufen: Das Angebot liegt bei 3.200 Euro "
    "netto, und sie braucht die Unterlagen bis zum 12. März. Wir haben 22 Anmeldungen und brauchen daher Zimmer 4 "
    "für zweiundzwanzig Leute am Montag um 10:00 Uhr. Die Rechnung über 12.000 Euro geht an die Buchhaltung, die "
    "IBAN ist DE89 3704 0044 0532 0130 00. Bitte ruf mich unter 0176 123456 an, falls sich bis Freitag etwas "
    "ändert. Der Workshop dauert etwa 45 Minuten, danach gibt es um 16:15 Uhr Kaffee. Herr Müller kommt erst im Mai "
    "zurück, deshalb übernimmt Frau Schmidt bis dahin seine Termine. Das Budget für das zweite Quartal beträgt "
    "85.000 Euro, davon sind bereits 8 Prozent verplant.",
};

// Joins count copies with single spaces, so "ab" taken 3 times gives "ab ab ab". A count of zero
// or less gives an empty string.
std::string times(std::string_view text, int64_t count)
{
    std::string out;
    for (int64_t n = 0; n < count; ++n) {
        // The space goes before each copy but the first, so the last word of one copy does not run
        // into the first of the next, and a count of 1 returns the text unchanged.
        if (n > 0)
            out += ' ';
        out += text;
    }
    return out;
}

// The member pointer chooses which rewrite is read, so the faithful and dropped runs share the
// same code and differ in their input alone.
void judge(benchmark::State& state, const Take& take, std::string_view Take::*rewrite)
{
    // Both texts are repeated by the same factor, so in a dropped run of 16 the time is missing
    // from all 16 copies. They are built before the loop to keep the copying out of the measured
    // time.
    const std::string spoken = times(take.spoken, state.range(0));
    const std::string written = times(take.*rewrite, state.range(0));
    // One call outside the timing keeps a result for the counter and the label; the results inside
    // the loop are discarded.
    auto found = RephraseGuard::verdict(spoken, written, RephraseStyle::rephrase);
    // DoNotOptimize keeps the compiler from removing a call whose result is otherwise unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(RephraseGuard::verdict(spoken, written, RephraseStyle::rephrase));
    // The size for the complexity fit is the spoken text in bytes, not the repeat count. An umlaut
    // takes two bytes in UTF-8, so German sizes run a little above the number of letters.
    state.SetComplexityN(static_cast<int64_t>(spoken.size()));
    // Throughput counts both texts, since each iteration hands the guard the pair.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(spoken.size() + written.size()));
    state.counters["chars"] = static_cast<double>(spoken.size());
    // Shows whether the guard returned a result, 1, or an empty one, 0, so a change in its answer
    // is visible next to the timing.
    state.counters["verdict"] = found ? 1 : 0;
    // The log can be read only when there is a result; without one the run has no label.
    if (found)
        state.SetLabel(found->log);
}

// BENCHMARK registers a function that takes just the state, so each pairing of language and
// rewrite gets a wrapper that fixes the other arguments.
void BM_GuardEnglishFaithful(benchmark::State& state) { judge(state, kEnglish, &Take::faithful); }
void BM_GuardEnglishDropped(benchmark::State& state) { judge(state, kEnglish, &Take::dropped); }
void BM_GuardGermanFaithful(benchmark::State& state) { judge(state, kGerman, &Take::faithful); }
void BM_GuardGermanDropped(benchmark::State& state) { judge(state, kGerman, &Take::dropped); }

// Each argument is the repeat count that judge reads through range(0). The steps are fourfold, so
// a linear cost grows about 4 times per step and a quadratic one about 16 times; Complexity fits
// the curve over the three sizes.
BENCHMARK(BM_GuardEnglishFaithful)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_GuardEnglishDropped)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_GuardGermanFaithful)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_GuardGermanDropped)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->Complexity();

} // namespace
