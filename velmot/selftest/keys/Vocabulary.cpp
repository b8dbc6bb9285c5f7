/*
 * Writes a small vocabulary file, loads it and checks how the corrector rewrites sentences with
 * it. The file goes through the same load call that takes a path, so its parsing is checked along
 * with the matching.
 */
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

namespace velmot {

namespace {

// Each line is one term: the spelling to write, then after a colon the variants to replace, parted
// by commas. Canton lists none, so a misspelling of it can only be caught by likeness.
constexpr std::string_view kVocabulary = "EDEL: edel, edle, edl, a dell, Adele, adl, adle, Ed L\n"
                                         "Moltgraph: moltgraph, multgraph, multcraft\n"
                                         "Canton";

void corrections(Checks& checks, const VocabularyCorrector& corrector)
{
    checks.expect(static_cast<int64_t>(corrector.terms().size()), 3, "loads every term");
    struct Row {
        std::string_view input, expected, label;
    };
    // "cantun" is one letter from Canton, and "idle" is one letter from the aliases "adle" and
    // "edle". The first must change and the second must not, so a small distance alone cannot
    // decide.
    const Row rows[] = {
        { "talk to adl about it", "talk to EDEL about it", "rewrites adl" },
        { "adle shipped it", "EDEL shipped it", "rewrites adle" },
        { "ask Ed L next", "ask EDEL next", "rewrites Ed L" },
        { "edle and a dell", "EDEL and EDEL", "rewrites listed aliases" },
        { "open Moltgraph and the multcraft graph", "open Moltgraph and the Moltgraph graph", "rewrites multcraft" },
        { "the multgraph view", "the Moltgraph view", "rewrites multgraph" },
        { "cantun later", "Canton later", "fuzzy-matches a close misspelling" },
        { "the idle token", "the idle token", "leaves ordinary idle alone" },
    };
    for (const auto& row : rows)
        checks.expect(corrector.correct(row.input), std::string(row.expected), row.label);
}

} // namespace

void SelfTest::vocabulary(Checks& checks)
{
    checks.heading("VocabularyCorrector");
    // A private folder: a file of a fixed name in the shared temporary folder could be anyone's.
    const ScratchFolder scratch("velmot-vocab-selftest-");
    const auto file = scratch.path() / "vocabulary.txt";
    PrivateFile::write(kVocabulary, file);
    auto corrector = VocabularyCorrector::load(file);
    // The rows read through the loaded corrector, so a failed load is recorded as one failure and
    // ends the section.
    if (!corrector) {
        checks.expect(false, true, "a vocabulary file loads");
        return;
    }
    corrections(checks, *corrector);
}

} // namespace velmot
