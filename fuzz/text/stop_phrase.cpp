// A configured stop phrase and a transcript: what the live rule hears at the end is what comes
// off the final text, and stripping never adds words.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/StopPhrase.hpp"

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    auto phrase = StopPhrase::from(input[0]);
    if (!phrase)
        return 0;
    const auto& text = input[1];
    auto stripped = phrase->strip(text);
    auto words = StopPhrase::normalize(text).size();
    auto left = StopPhrase::normalize(stripped).size();
    fuzz::check(left <= words, "stripping adds no word");
    if (phrase->heardAtEnd(text))
        fuzz::check(left == words - phrase->tokens.size(), "what is heard at the end comes off");
    if (unicode::isValidUtf8(text))
        fuzz::check(text.find(stripped) != std::string_view::npos, "the stripped text is part of the text");
    return 0;
}
