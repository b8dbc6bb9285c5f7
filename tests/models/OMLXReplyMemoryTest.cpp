#include "velmot/models/OMLX.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include "HeapMeter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <span>

namespace velmot {
namespace {

using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;

const std::vector<uint8_t> kTinyWav = { 'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E' };

// A reply of about `size` bytes whose text is `sentence` again and again, as a server writes it
// (escapes included).
std::string transcriptionReply(std::string_view sentence, size_t size)
{
    std::string text;
    text.reserve(size + sentence.size());
    while (text.size() < size)
        text += sentence;
    return nlohmann::json { { "text", text } }.dump();
}

struct ReplyRow {
    std::string_view name, sentence, cleanedStart;
    size_t size = size_t { 4 } << 20;
};

// Each row's reply, from the server's bytes to the text `transcribe` prints (fillers removed, then
// the vocabulary's spellings), holds at most about three times the reply at once: the reply read
// into one buffer, its text taken from it, and each pass from one copy into the next.
void expectAtMostThreeTimesTheReply(std::span<const ReplyRow> rows, const VocabularyCorrector& vocabulary)
{
    platform::sim::SimEnvironment env;
    OMLX::Link link = OMLX::link(env.http(), env.keychain());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reply = transcriptionReply(row.sentence, row.size);
        LoopbackServer server([&](const SeenRequest&) { return Answer { 200, reply }; });
        Config::set("omlx_host", server.url());
        std::string cleaned;
        int64_t peak = test::peakHeapOf([&] {
            cleaned = TextCleaner::removeFillers(OMLX::transcribe(link, kTinyWav, "whisper"));
            cleaned = vocabulary.correct(cleaned);
        });
        EXPECT_TRUE(cleaned.starts_with(row.cleanedStart)) << cleaned.substr(0, 200);
        EXPECT_GE(peak, static_cast<int64_t>(reply.size())) << "the reply read is held whole";
        EXPECT_LE(peak, static_cast<int64_t>(3 * reply.size() + (size_t { 256 } << 10)))
            << "peak " << peak << " bytes for a reply of " << reply.size() << " (" << double(peak) / double(reply.size())
            << " times)";
    }
}

TEST(OMLXReplyMemoryTest, aLongReplyCostsAtMostThreeTimesItsSize)
{
    if (!test::kHeapCounted)
        GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
    const ReplyRow rows[] = {
        { "English with fillers, escapes and a misheard term",
            "um, so I think uh multgraph works, and the \"rest\"\nof it, erm, comes later. ",
            "So I think Moltgraph works, and the \"rest\" of it, comes later. so I think Moltgraph" },
        { "German with fillers and umlauts", "Ähm, wir treffen uns um, äh, drei Uhr und dann öhm gehen wir. ",
            "Wir treffen uns um drei Uhr und dann gehen wir. wir treffen uns um drei Uhr" },
    };
    const auto vocabulary = VocabularyCorrector::parse("Moltgraph: multgraph\n");
    ASSERT_TRUE(vocabulary);
    expectAtMostThreeTimesTheReply(rows, *vocabulary);
}

// The same when the vocabulary respells a word of every sentence of a reply that has few fillers
// to lose (accented, Chinese and Japanese), the respelled text as long or a little longer: a text
// grown by doubling its room would hold, as it doubles once more, the text it is made from, its
// old room and twice that.
TEST(OMLXVocabularyMemoryTest, aRespelledReplyCostsAtMostThreeTimesItsSize)
{
    if (!test::kHeapCounted)
        GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
    const ReplyRow rows[] = {
        { "French and German accents, a name respelled one byte longer",
            "Ähm, à côté de l’église, où était déjà ça? Zoe grüßt die Müßiggänger später. ",
            "À côté de l’église, où était déjà ça? Zoë grüßt die Müßiggänger später. à côté de l’église" },
        { "Chinese and Japanese, a word respelled in its traditional form",
            "我们明天下午三点见面，讨论，然后一起看新的设计。今日は東京で会いましょう。",
            "我们明天下午三点见面，討論，然后一起看新的设计。今日は東京で会いましょう。我们明天下午三点见面，討論，" },
    };
    const auto vocabulary = VocabularyCorrector::parse("Zoë: zoe\n討論: 讨论\n");
    ASSERT_TRUE(vocabulary);
    expectAtMostThreeTimesTheReply(rows, *vocabulary);
}

} // namespace
} // namespace velmot
