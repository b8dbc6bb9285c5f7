#include "velmot/take/TakeSession.hpp"

#include "take/TakeFixture.hpp"

#include "HeapMeter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmot {
namespace {

using platform::sim::SimEnvironment;

class TakeMemoryTest : public test::TakeFixture {
protected:
    // `sentence` again and again, about `size` bytes of it.
    static std::string longText(std::string_view sentence, size_t size)
    {
        std::string text;
        text.reserve(size + sentence.size());
        while (text.size() < size)
            text += sentence;
        return text;
    }
};

// A long take, from the model's text to the focused field, holds at most about three times its
// text at once: the model's text, the pipeline's passes from one copy into the next, and the text
// being typed, which goes out chunk by chunk without a list of its characters or its chunks. The
// field's own text is the other application's, and is made room for before. The field then holds
// the whole take, character for character.
TEST_F(TakeMemoryTest, aLongTakeIsTypedHoldingAtMostThreeTimesItsText)
{
    if (!test::kHeapCounted)
        GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
    constexpr size_t kSize = size_t { 2 } << 20;
    struct Row {
        std::string_view name, sentence, firstTyped; // the first sentence as the take types it
    };
    // The take is typed in blocks of 64 KB, so its seams fall all over the sentences: inside
    // flags, families, letters with their marks.
    const Row rows[] = {
        { "English", "so the build failed again, and the tests ran for an hour. ",
            "So the build failed again, and the tests ran for an hour. " },
        { "accented", "à côté de l’église, où était déjà ça? Müßiggänger grüßen später. ",
            "À côté de l’église, où était déjà ça? Müßiggänger grüßen später. " },
        { "Chinese and Japanese", "我们明天下午三点见面，然后一起讨论新的设计。今日は東京で会いましょう。",
            "我们明天下午三点见面，然后一起讨论新的设计。今日は東京で会いましょう。" },
        { "emoji, flags and marks", "the team 🇫🇷🇩🇪 won 👍🏽 at q\u0301x\u0308\u0323 with 👨‍👩‍👧‍👦 and 🇯🇵 today. ",
            "The team 🇫🇷🇩🇪 won 👍🏽 at q\u0301x\u0308\u0323 with 👨‍👩‍👧‍👦 and 🇯🇵 today. " },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        env.apps().focusElement(SimEnvironment::kScribePid, platform::sim::SimElement {});
        env.apps().current(SimEnvironment::kScribePid)->focused->text.reserve(kSize + 1024);
        std::string text = longText(row.sentence, kSize);
        engine->script({ { text } });
        int64_t peak = test::peakHeapOf(
            [&] {
                take(2);
                env.advance(platform::Seconds(0.5));
            },
            test::HeapOf::everyThread);
        std::string expected = std::string(row.firstTyped) + text.substr(row.sentence.size());
        while (expected.ends_with(' '))
            expected.pop_back();
        std::string field = typed();
        auto differ = std::mismatch(field.begin(), field.end(), expected.begin(), expected.end());
        auto at = static_cast<size_t>(differ.first - field.begin());
        EXPECT_TRUE(field == expected) << "the field (" << field.size() << " bytes) and the take (" << expected.size()
                                       << " bytes) part at byte " << at << ": " << field.substr(at > 40 ? at - 40 : 0, 120);
        EXPECT_GE(peak, static_cast<int64_t>(text.size())) << "the model's text is held whole";
        EXPECT_LE(peak, static_cast<int64_t>(3 * text.size() + (size_t { 512 } << 10)))
            << "peak " << peak << " bytes for a text of " << text.size() << " (" << double(peak) / double(text.size())
            << " times)";
    }
}

} // namespace
} // namespace velmot
