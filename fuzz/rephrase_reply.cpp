// A model's reply, the spoken take and a trigger phrase: cleaning only ever removes, a refusal is
// judged without failing, and a trigger leaves a beginning of the take.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseTrigger.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 3);
    const std::string cleaned = Rephrase::clean(input[0]);
    if (unicode::isValidUtf8(input[0]))
        fuzz::check(cleaned.size() <= input[0].size(), "cleaning adds nothing");
    (void)Rephrase::declines(cleaned, input[1]);
    std::map<RephraseStyle, std::vector<std::string>> words { { RephraseStyle::shorter, { std::string(input[2]) } } };
    auto match = RephraseTrigger::match(input[1], words);
    if (match && unicode::isValidUtf8(input[1]))
        fuzz::check(input[1].starts_with(match->text) && match->text.size() < input[1].size(),
            "a trigger leaves a beginning of the take");
    return 0;
}
