// The pill's pure rules: the level mapping and its fall, preview trimming and widths on the
// deterministic measure, the lines and spoken labels of each state, joined announcements.

#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velmot::ui {
namespace {

using State = OverlayState;

// GoogleTest builds a new fixture for each test, so the smoothed level, the texts and the meter
// start untouched, and a level left by one test can't reach the next. The measure has to stay
// declared above the model, because members are built in declaration order and the model is
// constructed from it.
struct OverlayModelTest : ::testing::Test {
    platform::sim::SimTextMeasure measure;
    OverlayModel model { measure };
};

// The steps share one model, so a row's expected value depends on the rows above it and rows can't
// be reordered alone. A rise replaces the level at once, while a fall keeps 80 % of the last one:
// 1.0, 0.8, 0.64, 0.512, 0.4096. Then 0.1 is -20 dB, and (60 - 20) / 60 = 2/3 is above the 0.328 a
// fall would give, so it is taken whole. NaN and a negative level count as silence and don't
// poison the smoothing.
TEST_F(OverlayModelTest, levelsRiseAtOnceAndFallByAFifthAStep)
{
    struct Case {
        float level;
        double shown; // the smoothed value after the step
    };
    const Case steps[] = {
        { 1.0f, 1.0 }, // 0 dB: full at once
        { 0.0f, 0.8 }, // silence: 80 % of the previous height
        { 0.0f, 0.64 },
        { std::numeric_limits<float>::quiet_NaN(), 0.512 },
        { 0.001f, 0.4096 }, // -60 dB maps to 0, so it only falls
        { 0.1f, 2.0 / 3.0 }, // -20 dB
        { -1.0f, 0.8 * 2.0 / 3.0 },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.level);
        model.pushLevel(step.level);
        EXPECT_NEAR(model.level, step.shown, 1e-5);
        // The six bars are one smoothed level scaled by a fixed envelope, so they rise and fall
        // together.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(model.meter.levels()[i], OverlayModel::kEnvelope[i] * step.shown, 1e-5);
    }
    // The mapping is clamped at both ends: -60 dB is exactly 0 and an amplitude above full scale
    // stays at 1.
    EXPECT_DOUBLE_EQ(LevelMapping::height(0.001), 0);
    EXPECT_DOUBLE_EQ(LevelMapping::height(2.0), 1);
}

// Only a level with sound in it is evidence against the warning, so the silent push must leave it
// standing and 0.2 (about -14 dB) must remove it. The connecting device is a separate fact that
// sound does not settle.
TEST_F(OverlayModelTest, soundClearsTheWarningButNotTheConnectingDevice)
{
    model.warning.set("No signal from USB Mic");
    model.connecting.set("AirPods Pro");
    model.pushLevel(0);
    EXPECT_TRUE(model.warning.get());
    model.pushLevel(0.2f);
    EXPECT_FALSE(model.warning.get());
    EXPECT_EQ(model.connecting.get(), "AirPods Pro");
}

// What belongs to one dictation goes back to empty or zero, while the state, the visibility and
// the lead are left as set. A caller that wants the pill hidden or in another state has to set
// that itself.
TEST_F(OverlayModelTest, resetRestsTheMeterAndClearsTheTextsOnly)
{
    model.state.set(State::recording("Fn"));
    model.shown.set(true);
    model.lead.set(26.0);
    model.pushLevel(1);
    model.setPreview("hello");
    model.hint.set("hold");
    model.downloaded.set(0.5);
    model.reset();
    EXPECT_EQ(model.level, 0);
    EXPECT_EQ(model.meter.levels(), LevelMeter::Levels {});
    EXPECT_EQ(model.preview.get(), "");
    EXPECT_EQ(model.previewTextWidth.get(), 0);
    EXPECT_FALSE(model.hint.get() || model.downloaded.get() || model.warning.get() || model.connecting.get());
    EXPECT_EQ(model.state.get(), State::recording("Fn"));
    EXPECT_TRUE(model.shown.get());
    EXPECT_EQ(model.lead.get(), 26.0);
}

TEST(OverlayTextTest, trimPreviewKeepsTheNewestWholeWords)
{
    // The bounds include both ends of the text, so n characters give n + 1 bounds: "abc" has 4 and
    // measures 30. The subtraction relies on at least one bound coming back even for empty text,
    // since an unsigned 0 - 1 would wrap to a huge width.
    auto tenPerCharacter = [](std::string_view text) {
        return 10.0 * static_cast<double>(unicode::characterBounds(text).size() - 1);
    };
    struct Case {
        std::string text;
        double width;
        int lines;
        std::string trimmed;
    };
    // At width 100 a line holds ten characters. In the first row "… eight" and "nine ten" fill two
    // lines; with "seven" added the lines are "… seven", "eight nine" and "ten", one too many, so
    // three words are kept. Text that fits gets no ellipsis, only its white space collapsed. The
    // newest word survives even when it doesn't fit: "… ccccccccc" is 11 characters on a
    // ten-character line.
    const Case cases[] = {
        { "one two three four five six seven eight nine ten", 100, 2, "… eight nine ten" },
        { "one two three", 100, 2, "one two three" },
        { "  one\n two\t\tthree ", 100, 2, "one two three" },
        { "", 100, 2, "" },
        { " \n ", 100, 2, "" },
        { "supercalifragilistic", 50, 1, "supercalifragilistic" },
        { "alpha betagammadelta", 50, 1, "… betagammadelta" }, // fewer than 3 words: the newest alone
        { "a b c d", 1000, 1, "a b c d" },
        { "aaaaaaaaa bbbbbbbbb ccccccccc", 100, 1, "… ccccccccc" },
        { "aa bbbbbbbb cc dd", 80, 2, "… cc dd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RecordingOverlay::trimPreview(c.text, c.width, c.lines, tenPerCharacter), c.trimmed);
    }
    // A word far wider than two lines (a reply with no space in it) is kept as far as they reach.
    std::string shown = RecordingOverlay::trimPreview(std::string(100'000, 'w') + " end", 100, 2, tenPerCharacter);
    // An ASSERT, because the checks below cut four bytes off the end and mean nothing unless those
    // are " end".
    ASSERT_TRUE(shown.ends_with(" end")) << shown.substr(0, 40);
    EXPECT_LE(shown.size(), 1024u);
    std::string head = shown.substr(0, shown.size() - 4);
    // No ellipsis goes in front of the shortened word: an overlong word counts as one line and
    // "end" as the second, so the text is within its two lines and isn't trimmed by words.
    EXPECT_EQ(head, std::string(head.size(), 'w'));
    EXPECT_GT(tenPerCharacter(head), 2 * 100) << "as far as two lines reach";
}

// The width is taken from the cleaned text, plus 2 points: "hello  world" becomes 11 characters,
// 11 * 7 + 2 = 79. One hundred characters would ask for 702 and are held at 420.
TEST_F(OverlayModelTest, previewWidthIsItsOwnUpToALimitAndFullWhenItWraps)
{
    // The deterministic measure: 7 points a character at 14 points.
    model.setPreview("hello  world");
    EXPECT_EQ(model.preview.get(), "hello world");
    EXPECT_EQ(model.previewTextWidth.get(), 11 * 7 + 2);
    EXPECT_EQ(model.wrapWidth("abc"), 23);
    EXPECT_EQ(model.wrapWidth(std::string(100, 'x')), 420);

    // Forty words come to 269 characters, 1883 points, far more than two lines of at most 420, so
    // trimming is certain to happen.
    std::string sentence;
    for (int i = 0; i < 40; ++i)
        sentence += "word" + std::to_string(i) + " ";
    model.setPreview(sentence);
    EXPECT_EQ(model.previewTextWidth.get(), 420);
    EXPECT_TRUE(model.preview.get().starts_with("… "));
    EXPECT_TRUE(model.preview.get().ends_with("word39"));
    auto inFont = [&](std::string_view text) { return model.measure(text, OverlayModel::previewFont); };
    // Exactly 2, not merely at most 2: the trimming must also fill the room it has.
    EXPECT_EQ(overlay::lineCount(model.preview.get(), OverlayModel::kPreviewWrap, inFont), 2);
}

// The wrap rule and the trimming as written: every word measured onto its line, every count of
// newest words wrapped again until one does not fit.
namespace plainly {

// The space added at the end flushes the last word, so no separate step is needed after the loop.
// Comparing bytes is enough for UTF-8, where the bytes of a multibyte character never equal an
// ASCII space, tab or newline. Runs of white space yield no empty words.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> found;
    std::string word;
    for (char c : std::string(text) + " ") {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty())
                found.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return found;
}

// Greedy wrap that measures the whole candidate line again for each word, because with kerning a
// line's width is not the sum of its words. A word wider than the line still takes just one line
// and is never split, and no words at all count as one line.
int lines(const std::vector<std::string>& words, double width, const overlay::Measure& measure)
{
    int count = 1;
    std::string line = words.empty() ? "" : words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        if (measure(line + " " + words[i]) <= width) {
            line += " " + words[i];
        } else {
            ++count;
            line = words[i];
        }
    }
    return count;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The slow reference for trimPreview. It needs most >= 1: empty text then counts as one line and
// returns early, whereas otherwise the code below would step back from the end of an empty vector.
std::string trimmed(std::string_view text, double width, int most, const overlay::Measure& measure)
{
    auto all = words(text);
    if (lines(all, width, measure) <= most)
        return joined(all);
    size_t keep = 1;
    // With one or two words there is no count to try between the newest word alone and the full
    // text, which has already failed to fit, so keep stays 1.
    if (all.size() >= 3) {
        // Stands when no count in the loop overflows: everything but the oldest word is kept.
        keep = all.size() - 1;
        for (size_t count = 2; count < all.size(); ++count) {
            // The ellipsis is wrapped as a word of its own, so the room it takes is part of the
            // decision.
            std::vector<std::string> candidate { "…" };
            candidate.insert(candidate.end(), all.end() - static_cast<std::ptrdiff_t>(count), all.end());
            // The first count that overflows ends the search and the one before it wins; longer
            // counts are not tried. If even two words overflow, one is kept without checking that
            // it fits.
            if (lines(candidate, width, measure) > most) {
                keep = count - 1;
                break;
            }
        }
    }
    std::vector<std::string> kept { "…" };
    kept.insert(kept.end(), all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
    return joined(kept);
}

} // namespace plainly

TEST(OverlayTextTest, ordinaryPreviewsAreTrimmedAndCountedAsTheRuleReads)
{
    // Seven points a character, and a measure that is not the sum of its words: a wide W, a pair
    // kerned closer, and a capital pulled in after a space.
    auto perCharacter = [](std::string_view text) {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "我们明天" is 12 bytes
        // but 4 characters, so 28 points.
        return 7.0 * static_cast<double>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    auto kerned = [&](std::string_view text) {
        double width = perCharacter(text);
        // The loop stops before the last byte, so what follows a letter changes its width. "WWW"
        // alone is 21 + 6 = 27, but with a space after it 28 + 9 = 37, not 27 + 7. "AVAV" holds
        // two kerned pairs and measures 28 - 3 = 25. Code that adds up word widths would disagree
        // with the reference here.
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            width += text[i] == 'W' ? 3 : 0;
            width -= text.substr(i, 2) == "AV" || text.substr(i, 2) == "To" ? 1.5 : 0;
            width -= text[i] == ' ' && (text[i + 1] == 'T' || text[i + 1] == 'A') ? 0.75 : 0;
        }
        return width;
    };
    const std::vector<std::string> vocabulary { "a", "I", "so", "the", "build", "failed", "again,", "and", "tests", "ran", "for", "an",
        "hour.", "To", "AVAV", "Wow", "WWW", "supercalifragilistic", "naïve", "café", "我们明天", "下午三点见面，", "Привет", "👍", "—" };
    // The seed is fixed so that a failing round comes back when the same build is run again.
    std::mt19937 random(98);
    int compared = 0;
    for (int round = 0; round < 100; ++round) {
        std::string text;
        // Between 0 and 44 words, so empty previews occur too, and about one gap in nine is a
        // double space that must be collapsed.
        for (size_t count = random() % 45; count > 0; --count)
            text += vocabulary[random() % vocabulary.size()] + (random() % 9 ? " " : "  ");
        // Every fourth round uses the real wrap width; the others take 40 to 499 points, narrow
        // enough at the low end that "supercalifragilistic" (140 points) overflows its line.
        const double width = round % 4 ? 40.0 + static_cast<double>(random() % 460) : OverlayModel::kPreviewWrap;
        for (const overlay::Measure& measure : { overlay::Measure(perCharacter), overlay::Measure(kerned) }) {
            for (int lines : { 1, 2, 3 }) {
                SCOPED_TRACE(::testing::Message() << text << " at " << width << ", " << lines << " lines");
                auto expected = plainly::trimmed(text, width, lines, measure);
                ASSERT_EQ(RecordingOverlay::trimPreview(text, width, lines, measure), expected);
                // Counts lines on the expected text, so lineCount is compared with the plain wrap
                // independently of the trimming.
                ASSERT_EQ(overlay::lineCount(expected, width, measure), plainly::lines(plainly::words(expected), width, measure));
                ++compared;
            }
        }
    }
    // Proves the loops really ran: 100 rounds, two measures, three line limits.
    EXPECT_EQ(compared, 100 * 2 * 3);
}

// Widths in the simulated font, counting what it is asked.
struct CountingMeasure final : platform::TextMeasure {
    platform::sim::SimTextMeasure sim;
    // Mutable because width() is const in the interface and still has to count.
    mutable size_t calls = 0;
    mutable size_t bytes = 0;
    double width(std::string_view text, const platform::Font& font) const override
    {
        ++calls;
        bytes += text.size();
        return sim.width(text, font);
    }
    double lineHeight(const platform::Font& font) const override { return sim.lineHeight(font); }
};

// The same fixed limits apply at 64 KiB and at 1 MiB, so work that grew with the text would exceed
// them at the larger size. Calls and bytes are both limited, since a few calls over a huge text
// cost as much as many small ones.
TEST(OverlayTextTest, aPreviewUpdateMeasuresAsMuchWhateverTheTextsLength)
{
    // A letter under a run of marks (one character, almost no width), ZWJ families (one character
    // each) and words of one letter: the first is read to its end and kept whole when nothing
    // bounds it but width, the others wrapped again for every count of newest words.
    auto repeated = [](std::string_view piece, size_t bytes) {
        // Appends whole pieces, so no character is cut and the result may run past the requested
        // size by less than one piece. An empty piece would never end the loop.
        std::string text;
        while (text.size() < bytes)
            text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string piece;
        std::string lead;
    };
    const Case cases[] = {
        { "a letter and its marks", "\u0301\u0316", "a" },
        { "ZWJ families", "👨‍👩‍👧‍👦 ", "" },
        { "one-letter words", "a ", "" },
        { "a sentence", "so the build failed again, and the tests ran for an hour. ", "" },
    };
    for (const auto& c : cases) {
        for (size_t size : { size_t(64) << 10, size_t(1) << 20 }) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << size << " bytes");
            CountingMeasure measure;
            OverlayModel model { measure };
            const std::string text = c.lead + repeated(c.piece, size);
            model.setPreview(text);
            // The first setPreview only puts the long text in place; clearing the counters here
            // leaves just the cost of the update that adds a word.
            measure.calls = measure.bytes = 0;
            model.setPreview(text + " end");
            EXPECT_LE(model.preview.get().size(), overlay::kMostShown + 4);
            EXPECT_LE(measure.bytes, 16 * overlay::kMostShown) << measure.calls << " calls";
            EXPECT_LE(measure.calls, 320u) << measure.bytes << " bytes";
        }
    }
}

TEST(OverlayTextTest, linesOfEveryState)
{
    using Opt = std::optional<std::string>;
    struct Case {
        std::string name;
        State state;
        std::string preview;
        Opt hint;
        std::optional<double> downloaded;
        Opt connecting;
        Opt main;
        Opt helper;
    };
    // In the listening, transcribing and waiting states a preview takes the main line and the
    // status moves to the helper, joined by " · " with the instruction in lower case. A hint
    // replaces the finish instruction and gets a capital when it stands alone. A connecting device
    // shows only while listening or hands-free, and only without a preview. Rephrasing and failed
    // ignore the preview. The percentage is rounded down and capped: 0.426 gives 42 %, 1.0 gives
    // 99 %, and NaN gives 0 %.
    const Case cases[] = {
        { "listening", State::recording("Fn"), "", {}, {}, {}, "Listening", "Release Fn to finish" },
        { "listening preview", State::recording("Fn"), "Hi", {}, {}, {}, "Hi", "Listening · release Fn to finish" },
        { "hint", State::recording("Fn"), "", "hold Fn, tap Space", {}, {}, "Listening", "Hold Fn, tap Space" },
        { "hint preview", State::recording("Fn"), "Hi", "hold Fn", {}, {}, "Hi", "Listening · hold Fn" },
        { "connecting", State::recording("Fn"), "", {}, {}, "AirPods", "Connecting AirPods…", "Release Fn to finish" },
        { "connecting preview", State::recording("Fn"), "Hi", {}, {}, "AirPods", "Hi", "Listening · release Fn to finish" },
        { "hands-free", State::handsFree("Fn", {}), "", {}, {}, {}, "Hands-free", "Tap Fn to finish" },
        { "stop phrase", State::handsFree("Right Option", "over and out"), "Hi", {}, {}, {}, "Hi",
            "Hands-free · tap Right Option to finish or say “over and out”" },
        { "hands-free connecting", State::handsFree("Fn", {}), "", {}, {}, "Jabra", "Connecting Jabra…", "Tap Fn to finish" },
        { "rephrasing", State::rephrasing("As email…", true), "Hi", {}, {}, {}, "As email…", "Esc types it as spoken" },
        { "rephrasing no escape", State::rephrasing("Shortening…", false), "", {}, {}, {}, "Shortening…", {} },
        { "failed", State::failed("No speech"), "Hi", {}, {}, {}, "No speech", {} },
        { "tip", State::tip("Tip"), "", {}, {}, {}, "Tip", {} },
        { "hidden", State::hidden(), "Hi", {}, {}, {}, {}, {} },
        { "transcribing", State::transcribing(), "", {}, {}, "X", "Transcribing", {} },
        { "transcribing preview", State::transcribing(), "Hi", {}, {}, {}, "Hi", "Transcribing" },
        { "waiting", State::waitingForModel(), "", {}, {}, {}, "Waiting for the speech model…", {} },
        { "downloading", State::waitingForModel(), "", {}, 1.0, {}, "Downloading the speech model · 99%", {} },
        { "downloading preview", State::waitingForModel(), "Hi", {}, 0.426, {}, "Hi", "Downloading the speech model · 42%" },
        { "download not finite", State::waitingForModel(), "", {}, std::nan(""), {}, "Downloading the speech model · 0%", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = c.state.lines(c.preview, c.hint, c.downloaded, c.connecting);
        EXPECT_EQ(lines.main, c.main);
        EXPECT_EQ(lines.helper, c.helper);
    }
}

// Recording and hands-free have a label but nothing to announce. For speech, " · " becomes a full
// stop and "⌘V" becomes "Command V", as the symbols don't read well aloud. Only failed, ready,
// notice and tip carry a time; the other states have none and don't end by themselves through it.
TEST(OverlayTextTest, spokenLabelsAndFlashTimes)
{
    using Opt = std::optional<std::string>;
    struct Case {
        State state;
        Opt connecting;
        Opt label;
        Opt spoken;
        std::optional<double> lingers;
    };
    const Case cases[] = {
        { State::recording("Fn"), {}, "Listening", {}, {} },
        { State::recording("Fn"), "AirPods Pro", "Connecting AirPods Pro…", {}, {} },
        { State::handsFree("Fn", "over and out"), {}, "Hands-free", {}, {} },
        { State::transcribing(), {}, "Transcribing", "Transcribing", {} },
        { State::waitingForModel(), {}, "Waiting for the speech model…", "Waiting for the speech model…", {} },
        { State::hidden(), {}, {}, {}, {} },
        { State::rephrasing("As email…", true), {}, "As email…. Esc types it as spoken", "As email…. Esc types it as spoken", {} },
        { State::failed("Only silence from Jabra · nothing typed"), {}, "Only silence from Jabra. nothing typed",
            "Only silence from Jabra. nothing typed", 3.0 },
        { State::ready("Transcript · copied, ⌘V"), {}, "Transcript. copied, Command V", "Transcript. copied, Command V", 4.0 },
        { State::notice("Added"), {}, "Added", "Added", 2.5 },
        { State::tip("Try it"), {}, "Try it", "Try it", 5.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        EXPECT_EQ(c.state.label(c.connecting), c.label);
        EXPECT_EQ(c.state.spoken(), c.spoken);
        auto lingers = c.state.lingers();
        EXPECT_EQ(lingers.has_value(), c.lingers.has_value());
        // Presence is compared first and the values only when both exist, so a mismatch is
        // reported instead of an empty optional being read.
        if (lingers && c.lingers) {
            EXPECT_DOUBLE_EQ(lingers->count(), *c.lingers);
        }
    }
}

TEST(OverlayTextTest, joinedAnnouncements)
{
    struct Case {
        std::vector<std::string> texts;
        std::string joined;
    };
    // A single text passes unchanged, without an added full stop. With several, a text not already
    // ending in a mark such as ".", "!", "?" or "…" gets one, and a space separates them: "a." and
    // "b" give "a. b.". An empty text is not skipped but leaves a lone full stop.
    const Case cases[] = {
        { {}, "" },
        { { "Transcribing" }, "Transcribing" },
        { { "Transcribing", "Waiting for the speech model…" }, "Transcribing. Waiting for the speech model…" },
        { { "Done!", "", "Why?" }, "Done! . Why?" },
        { { "a.", "b" }, "a. b." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingOverlay::joined(c.texts), c.joined);
}

} // namespace
} // namespace velmot::ui
