/*
 * Tests the spoken stop phrase in two ways: whether a text ends with it, and what is left once it
 * is stripped. Both use the default phrase from the settings, and the sample texts are written for
 * "over and out", so they have to change along with that default.
 */
#include "velmot/core/SettingsKey.hpp"
#include "velmot/selftest/SelfTest.hpp"
#include "velmot/text/StopPhrase.hpp"

#include <algorithm>

namespace velmot {

namespace {

// The live stop rule of a take: the text's last words are the phrase's words, in order.
bool endsWithPhrase(std::string_view text, const StopPhrase& phrase)
{
    const auto words = StopPhrase::normalize(text);
    // Keeps the iterator below from moving in front of the first word: "and out" has two words
    // against the phrase's three.
    if (words.size() < phrase.tokens.size())
        return false;
    // Compares only the last words. For "over and out we go" these are "out we go", so no match.
    return std::equal(phrase.tokens.begin(), phrase.tokens.end(), words.end() - static_cast<long>(phrase.tokens.size()));
}

} // namespace

void SelfTest::stopPhrase(Checks& checks)
{
    checks.out() << "StopPhrase\n";
    const auto phrase = StopPhrase::from(SettingsKey::stopPhrase.fallback);
    if (!phrase) {
        // Records a failure and leaves, since every row up to the strip checks dereferences the
        // phrase.
        checks.expect(false, true, "the default stop phrase builds");
        return;
    }

    checks.expect(endsWithPhrase("so that's the plan over and out", *phrase), true, "matches a plain tail");
    checks.expect(endsWithPhrase("so that's the plan, Over And Out!", *phrase), true,
        "matches ignoring case and punctuation");
    checks.expect(endsWithPhrase("over and out we go", *phrase), false, "does not match mid-sentence");
    checks.expect(endsWithPhrase("and out", *phrase), false, "does not match a partial phrase");
    checks.expect(endsWithPhrase("out", *phrase), false, "does not match text shorter than the phrase");

    checks.expect(phrase->strip("ship it over and out"), "ship it", "strips the trailing phrase");
    checks.expect(phrase->strip("ship it, over and out."), "ship it", "strips the phrase with its surrounding punctuation");
    checks.expect(phrase->strip("no phrase here"), "no phrase here", "leaves non-matching text alone");
    checks.expect(phrase->strip("over and out we go"), "over and out we go", "leaves a mid-sentence occurrence alone");

    // Empty text and bare punctuation both have to come out as an empty word list.
    checks.expect(StopPhrase::normalize("").empty(), true, "rejects an empty phrase");
    checks.expect(StopPhrase::normalize("...").empty(), true, "rejects a phrase with no words");
}

} // namespace velmot
