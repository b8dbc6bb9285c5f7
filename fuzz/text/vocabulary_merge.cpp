// The three-way merge of the vocabulary's lines: base (as read), mine (as edited) and theirs (on
// disk now). Lines deleted here never survive, every other line on disk does, and the text ends
// in exactly one line feed or is empty.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <set>

using namespace velmot;

namespace {

std::string key(const std::string& line) { return unicode::toUtf8(unicode::composed(unicode::fromUtf8(line))); }

std::set<std::string> keys(const std::vector<std::string>& lines)
{
    std::set<std::string> out;
    for (const auto& line : lines)
        out.insert(key(line));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::parts(fuzz::bytes(data, size), 3);
    auto merged = VocabularyText::merge(input[0], input[1], input[2]);

    fuzz::check(merged.empty() || (merged.ends_with('\n') && !merged.ends_with("\n\n") && merged != "\n"),
        "the text ends in exactly one line feed or is empty");
    auto base = keys(VocabularyText::lines(input[0]));
    auto mine = keys(VocabularyText::lines(input[1]));
    auto result = keys(VocabularyText::lines(merged));
    for (const auto& line : base)
        if (!mine.contains(line))
            fuzz::check(!result.contains(line), "a line deleted here is gone");
    auto theirs = VocabularyText::lines(input[2]);
    // Empty lines may come off the end; every other line of theirs that was not deleted stays.
    for (const auto& line : keys(theirs))
        if (!line.empty() && (!base.contains(line) || mine.contains(line)))
            fuzz::check(result.contains(line), "a line on disk that was not deleted here stays");
    auto theirKeys = keys(theirs);
    for (const auto& line : result)
        fuzz::check(mine.contains(line) || theirKeys.contains(line), "every merged line comes from one side");
    return 0;
}
