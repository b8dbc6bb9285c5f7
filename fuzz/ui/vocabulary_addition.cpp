// Add Selection's verdict on a selection (the first part) against the vocabulary file's text (the
// second): a term is added as one line at the end with every earlier byte kept, a term once added
// is found there, and a term found there is named by a line of the file.
#include "FuzzSupport.hpp"

#include "velmot/ui/model/VocabularyAddition.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    auto verdict = VocabularyAddition::adding(input[0], input[1]).verdict;

    if (auto* added = std::get_if<VocabularyAddition::Added>(&verdict)) {
        const auto& term = added->term;
        fuzz::check(!term.empty() && term.find(':') == std::string::npos && term.find('\n') == std::string::npos,
            "an added term is one line without a colon");
        fuzz::check(added->text.starts_with(input[1]), "the file's text is kept as it was");
        fuzz::check(added->text.ends_with(term + "\n"), "the term ends the text on a line of its own");
        auto again = VocabularyAddition::adding(input[0], added->text).verdict;
        auto* there = std::get_if<VocabularyAddition::AlreadyThere>(&again);
        fuzz::check(there && there->term == term, "a term once added is already there");
        return 0;
    }
    if (auto* there = std::get_if<VocabularyAddition::AlreadyThere>(&verdict)) {
        fuzz::check(!there->term.empty(), "a term found is not empty");
        auto elsewhere = VocabularyAddition::adding(input[0], "").verdict;
        fuzz::check(std::holds_alternative<VocabularyAddition::Added>(elsewhere), "a term found is a term in any file");
        return 0;
    }
    auto empty = VocabularyAddition::adding(input[0], "").verdict;
    fuzz::check(std::holds_alternative<VocabularyAddition::NotATerm>(empty), "what is not a term is not one in any file");
    return 0;
}
