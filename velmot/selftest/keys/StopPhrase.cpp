/*
 * Checks that a stop phrase is recognised and cut off only at the end of a text, whatever its case
 * and punctuation. One phrase is built first and serves the matching and stripping rows; the last
 * rows check how a candidate phrase is normalised.
 */
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/text/StopPhrase.hpp"

namespace velmot {

void SelfTest::stopPhrase(Checks& checks)
{
    checks.out() << "StopPhrase\n";
    const auto phrase = StopPhrase::from("over and out"); // the default stop phrase
    // The rows below read through the optional, so a phrase that does not build is recorded as one
    // failure and ends the section.
    if (!phrase) {
        checks.expect(false, true, "the default stop phrase builds");
        return;
    }

    checks.expect(phrase->heardAtEnd("so that's the plan over and out"), true, "matches a plain tail");
    checks.expect(phrase->heardAtEnd("so that's the plan, Over And Out!"), true,
        "matches ignoring case and punctuation");
    checks.expect(phrase->heardAtEnd("over and out we go"), false, "does not match mid-sentence");
    checks.expect(phrase->heardAtEnd("and out"), false, "does not match a partial phrase");
    checks.expect(phrase->heardAtEnd("out"), false, "does not match text shorter than the phrase");

    checks.expect(phrase->strip("ship it over and out"), "ship it", "strips the trailing phrase");
    // The comma before the phrase goes along with the full stop after it.
    checks.expect(phrase->strip("ship it, over and out."), "ship it", "strips the phrase with its surrounding punctuation");
    checks.expect(phrase->strip("no phrase here"), "no phrase here", "leaves non-matching text alone");
    checks.expect(phrase->strip("over and out we go"), "over and out we go", "leaves a mid-sentence occurrence alone");
    // Only spaces and punctuation next to the phrase may go with it; the euro sign belongs to what
    // was said.
    checks.expect(phrase->strip("it costs 5 € over and out"), "it costs 5 €", "keeps a symbol said just before the phrase");
    checks.expect(phrase->strip("great job 👍, over and out"), "great job 👍", "and an emoji, taking only the punctuation");
    // Unlike a closing full stop, a symbol counts as content, so the phrase no longer stands at
    // the end.
    checks.expect(phrase->strip("ship it over and out 👍"), "ship it over and out 👍",
        "leaves the phrase when a symbol follows it");

    checks.expect(StopPhrase::normalize("").empty(), true, "rejects an empty phrase");
    // Dots leave nothing after normalising, and the empty result is what marks a phrase as
    // unusable.
    checks.expect(StopPhrase::normalize("...").empty(), true, "rejects a phrase with no words");
}

} // namespace velmot
