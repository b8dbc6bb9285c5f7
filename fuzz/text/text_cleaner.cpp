// A transcript through filler removal: whatever the model gave back, the words that are not
// fillers all come out, in order (only their case and the spacing and punctuation around them
// may change).
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/TextCleaner.hpp"

#include <unicode/uchar.h>

using namespace velmot;
using icu::UnicodeString;

namespace {

// The words of a text: runs of letters, digits and the marks that follow them. A mark with no
// letter or digit before it belongs to no word, as the filler pattern's word boundary sees it: it
// separates, like a space.
std::vector<UnicodeString> wordsOf(std::string_view utf8)
{
    UnicodeString text = unicode::fromUtf8(utf8);
    std::vector<UnicodeString> words;
    UnicodeString word;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        auto kind = U_GET_GC_MASK(c);
        if ((kind & (U_GC_L_MASK | U_GC_N_MASK)) || ((kind & U_GC_M_MASK) && !word.isEmpty())) {
            word.append(c);
            continue;
        }
        if (!word.isEmpty())
            words.push_back(word);
        word.remove();
    }
    if (!word.isEmpty())
        words.push_back(word);
    return words;
}

// Folded after the split: folding turns some marks into letters (U+0345 into an iota).
std::vector<UnicodeString> folded(std::vector<UnicodeString> words)
{
    for (auto& each : words)
        each.foldCase();
    return words;
}

// The words that are not fillers, as written.
std::vector<UnicodeString> withoutFillers(std::vector<UnicodeString> words)
{
    static const unicode::Pattern filler("(?:um+|umm+|uh+m*|erm+|äh+m*|öhm+)", 0);
    std::erase_if(words, [](const UnicodeString& word) {
        UnicodeString lower(word);
        auto matcher = filler.matcher(lower.foldCase());
        UErrorCode status = U_ZERO_ERROR;
        return matcher && matcher->matches(status) && U_SUCCESS(status);
    });
    return words;
}

// The words as the cleaner leaves them once the fillers have gone: its first letter capitalised
// by its own rule. Folding does not always hide that: a dotless ı folds to itself, its capital I to i.
std::vector<UnicodeString> capitalised(const std::vector<UnicodeString>& words)
{
    std::string text;
    for (const auto& word : words)
        text += unicode::toUtf8(word) + " ";
    return wordsOf(TextCleaner::capitalizeFirst(text));
}

// The cleaner capitalises its first letter, and a letter there is anything alphabetic: so a
// leading ypogegrammeni (U+0345, a mark with no base) comes out as a capital iota, and each one in
// a cluster of marks likewise: letters that start a word. Undone here, the text has the words the
// cleaner saw.
std::string withFirstIotaUndone(std::string_view cleaned)
{
    UnicodeString text = unicode::fromUtf8(cleaned);
    auto bounds = unicode::characterBounds(text);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (!unicode::isLetter(text.tempSubStringBetween(bounds[i], bounds[i + 1])))
            continue;
        // Uppercased, the marks' cluster is capital iotas among the marks that have no capital.
        for (int32_t at = bounds[i]; at < text.length(); at = text.moveIndex32(at, 1)) {
            UChar32 c = text.char32At(at);
            if (c == 0x0399)
                text.setCharAt(at, 0x0345);
            else if (!(U_GET_GC_MASK(c) & U_GC_M_MASK))
                break;
        }
        break;
    }
    return unicode::toUtf8(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto cleaned = TextCleaner::removeFillers(std::string(text));
    (void)TextCleaner::readsGerman(text);
    (void)TextCleaner::capitalizeFirst(text);
    auto spoken = withoutFillers(wordsOf(text));
    auto said = folded(spoken);
    auto kept = folded(withoutFillers(wordsOf(cleaned)));
    fuzz::check(kept == said || kept == folded(capitalised(spoken))
            || folded(withoutFillers(wordsOf(withFirstIotaUndone(cleaned)))) == said,
        "no word but fillers is lost");
    return 0;
}
