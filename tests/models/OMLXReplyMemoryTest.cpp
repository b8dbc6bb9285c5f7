#include "velmot/models/OMLX.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOT_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMOT_HEAP_HOOKS 1
#endif

#ifdef VELMOT_HEAP_HOOKS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// gcc's runtime has these without shipping their header.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
}
#endif
#endif

namespace velmot {
namespace {

using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;

#ifdef VELMOT_HEAP_HOOKS
// The heap bytes this thread holds while a meter runs, and their peak, seen through the address
// sanitizer's allocation hooks: every allocation counts, ICU's and the C library's too. A block
// freed here that was allocated before the meter started lowers the count (the peak is only ever
// under-read by what was held before); a block handed to another thread stays counted.
struct ReplyHeap {
    bool on = false;
    int64_t held = 0;
    int64_t peak = 0;
};
thread_local ReplyHeap replyHeap;

void countAllocation(const volatile void*, size_t size)
{
    if (!replyHeap.on)
        return;
    replyHeap.held += static_cast<int64_t>(size);
    replyHeap.peak = std::max(replyHeap.peak, replyHeap.held);
}

void countFree(const volatile void* block)
{
    if (replyHeap.on)
        replyHeap.held -= static_cast<int64_t>(__sanitizer_get_allocated_size(block));
}

// The most heap `work` held at once on this thread, beyond what was held when it started.
template <class Work> int64_t peakHeapOf(Work work)
{
    [[maybe_unused]] static const int installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree);
    replyHeap = { .on = true };
    work();
    replyHeap.on = false;
    return replyHeap.peak;
}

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
#endif

// A long transcription's reply, from the server's bytes to the text `transcribe` prints (fillers
// removed, then the vocabulary's spellings), holds at most about three times the reply at once:
// the reply read into one buffer, its text taken from it, and each pass from one copy into the next.
TEST(OMLXReplyMemoryTest, aLongReplyCostsAtMostThreeTimesItsSize)
{
#ifndef VELMOT_HEAP_HOOKS
    GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
#else
    platform::sim::SimEnvironment env;
    OMLX::Link link = OMLX::link(env.http(), env.keychain());
    constexpr size_t kSize = size_t { 4 } << 20;
    struct Row {
        std::string_view name, sentence, cleanedStart;
    };
    const Row rows[] = {
        { "English with fillers, escapes and a misheard term",
            "um, so I think uh multgraph works, and the \"rest\"\nof it, erm, comes later. ",
            "So I think Moltgraph works, and the \"rest\" of it, comes later. so I think Moltgraph" },
        { "German with fillers and umlauts", "Ähm, wir treffen uns um, äh, drei Uhr und dann öhm gehen wir. ",
            "Wir treffen uns um drei Uhr und dann gehen wir. wir treffen uns um drei Uhr" },
    };
    const auto vocabulary = VocabularyCorrector::parse("Moltgraph: multgraph\n");
    ASSERT_TRUE(vocabulary);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reply = transcriptionReply(row.sentence, kSize);
        LoopbackServer server([&](const SeenRequest&) { return Answer { 200, reply }; });
        Config::set("omlx_host", server.url());
        std::string cleaned;
        int64_t peak = peakHeapOf([&] {
            cleaned = TextCleaner::removeFillers(OMLX::transcribe(link, kTinyWav, "whisper"));
            cleaned = vocabulary->correct(cleaned);
        });
        EXPECT_TRUE(cleaned.starts_with(row.cleanedStart)) << cleaned.substr(0, 200);
        EXPECT_LE(peak, static_cast<int64_t>(3 * reply.size() + (size_t { 256 } << 10)))
            << "peak " << peak << " bytes for a reply of " << reply.size() << " (" << double(peak) / double(reply.size())
            << " times)";
    }
#endif
}

} // namespace
} // namespace velmot
