// A model's reply, the spoken take and a trigger phrase: cleaning only ever removes, the steps of
// the clean-up written out by hand give what their patterns give, a refusal is judged without
// failing, and a trigger leaves a beginning of the take.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseTrigger.hpp"

using namespace velmot;

namespace {

// The patterns the hand-written steps stand for, on inputs short enough for their backtracking.
void checkSteps(std::string_view reply)
{
    static const unicode::Pattern think(R"((?s)<think>.*?</think>)");
    static const unicode::Pattern leadIn(R"((?i)^(?:here|sure|certainly|of course|okay|ok|gerne|klar|hier|natürlich)\b[^\n]*(?:rewrit|rephras|revis|version|e-?mail|text|shorter|condens|überarbeit|umformul|kürzer|fassung)[^\n]*:[ \t]*\n+)");
    static const unicode::Pattern bold(R"(\*\*(.+?)\*\*)");
    static const unicode::Pattern underscores(R"((?<![\w_])__(.+?)__(?![\w_]))");
    auto text = unicode::fromUtf8(reply);
    auto byPattern = [&](const unicode::Pattern& pattern, const char16_t* replacement) {
        return unicode::toUtf8(pattern.replaceAll(text, icu::UnicodeString(replacement)));
    };
    fuzz::check(Rephrase::Steps::withoutThinking(reply) == byPattern(think, u""), "reasoning blocks as the pattern");
    fuzz::check(Rephrase::Steps::withoutLeadIn(reply) == byPattern(leadIn, u""), "lead-ins as the pattern");
    fuzz::check(Rephrase::Steps::withoutBold(reply) == byPattern(bold, u"$1"), "bold as the pattern");
    fuzz::check(Rephrase::Steps::withoutUnderscoreBold(reply) == byPattern(underscores, u"$1"),
        "underscore bold as the pattern");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 3);
    const std::string cleaned = Rephrase::clean(input[0]);
    if (unicode::isValidUtf8(input[0]))
        fuzz::check(cleaned.size() <= input[0].size(), "cleaning adds nothing");
    if (input[0].size() <= 2048)
        checkSteps(input[0]);
    (void)Rephrase::declines(cleaned, input[1]);
    std::map<RephraseStyle, std::vector<std::string>> words { { RephraseStyle::shorter, { std::string(input[2]) } } };
    auto match = RephraseTrigger::match(input[1], words);
    if (match && unicode::isValidUtf8(input[1]))
        fuzz::check(input[1].starts_with(match->text) && match->text.size() < input[1].size(),
            "a trigger leaves a beginning of the take");
    return 0;
}
