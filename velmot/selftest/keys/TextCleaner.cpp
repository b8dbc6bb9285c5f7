/*
 * Checks the tidying of dictated text: filler words are taken out together with the punctuation
 * and spacing they leave, and the first letter is capitalised.
 */
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/text/TextCleaner.hpp"

namespace velmot {

void SelfTest::textCleaner(Checks& checks)
{
    using TextCleaner::capitalizeFirst;
    using TextCleaner::removeFillers;
    checks.heading("TextCleaner");
    checks.expect(removeFillers("um, so I think uh it works"), "So I think it works", "removes fillers and re-capitalizes");
    // Fillers match as whole words only. The capital shows that the first letter is raised even
    // when nothing was removed.
    checks.expect(removeFillers("umbrella"), "Umbrella", "keeps words that start with um");
    checks.expect(removeFillers("uhura called"), "Uhura called", "keeps words that start with uh");
    // Without "um" a space is left on each side before the comma, and both must go.
    checks.expect(removeFillers("hello um , world"), "Hello, world", "collapses the spacing a removed filler leaves behind");
    checks.expect(removeFillers("Uh... okay"), "Okay", "eats an ellipsis trailing a filler, not just one dot");
    checks.expect(removeFillers("um. So it goes"), "So it goes", "eats a full stop trailing a filler");
    checks.expect(capitalizeFirst("hello"), "Hello", "capitalizes a leading letter");
    // Digits and the space are passed over until a letter is found.
    checks.expect(capitalizeFirst("123 abc"), "123 Abc", "capitalizes the first letter past a number");
    checks.expect(capitalizeFirst("Already up"), "Already up", "leaves already-capitalized text alone");
    checks.expect(capitalizeFirst(""), "", "handles empty text");
}

} // namespace velmot
