// A spoken take and a model's rewrite of it (NUL between them; the first byte of the take picks
// the style): nothing throws, a text keeps its own facts, a reading holds each fact it found, the
// phrase index finds what a plain search of the line finds, and the verdict and the misses agree.
#include "FuzzSupport.hpp"

#include "velmot/text/RephraseGuardInternal.hpp"

using namespace velmot;
using namespace velmot::RephraseGuard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto style = kRephraseStyles[data[0] % kRephraseStyles.size()];
    auto input = fuzz::parts(fuzz::bytes(data + 1, size - 1), 2);
    const auto& original = input[0];
    const auto& rewrite = input[1];

    auto theirs = words(rewrite);
    for (bool german : { false, true }) {
        auto reading = read(original, german);
        for (const auto& fact : reading.facts)
            fuzz::check(reading.has(fact, reading), "a reading holds each fact it found");
        // Runs of the rewrite's words, as the guard looks phrases up.
        PhraseIndex index(reading.line);
        for (size_t from = 0; from < std::min<size_t>(theirs.size(), 64); ++from) {
            std::string phrase;
            for (size_t n = from; n < std::min(theirs.size(), from + 3); ++n) {
                if (theirs[n].text.empty() || theirs[n].text.find(' ') != std::string::npos)
                    break;
                phrase += (n == from ? "" : " ") + theirs[n].text;
                bool plain = reading.line.find(" " + phrase + " ") != std::string::npos;
                fuzz::check(index.contains(phrase) == plain, "the phrase index finds what a plain search finds");
            }
        }
    }
    fuzz::check(!verdict(original, original, style), "a text keeps its own facts");
    auto judged = verdict(original, rewrite, style);
    fuzz::check(judged.has_value() == !kept(original, rewrite, style).empty(), "the verdict and the misses agree");
    return 0;
}
