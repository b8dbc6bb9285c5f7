// The pill's pure rules: the level mapping and its fall, preview trimming and widths on the
// deterministic measure, the lines and spoken labels of each state, joined announcements.

#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmot::ui {
namespace {

using State = OverlayState;

struct OverlayModelTest : ::testing::Test {
    platform::sim::SimTextMeasure measure;
    OverlayModel model { measure };
};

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
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(model.meter.levels()[i], OverlayModel::kEnvelope[i] * step.shown, 1e-5);
    }
    EXPECT_DOUBLE_EQ(LevelMapping::height(0.001), 0);
    EXPECT_DOUBLE_EQ(LevelMapping::height(2.0), 1);
}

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
    auto tenPerCharacter = [](std::string_view text) {
        return 10.0 * static_cast<double>(unicode::characterBounds(text).size() - 1);
    };
    struct Case {
        std::string text;
        double width;
        int lines;
        std::string trimmed;
    };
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
    ASSERT_TRUE(shown.ends_with(" end")) << shown.substr(0, 40);
    EXPECT_LE(shown.size(), 1024u);
    std::string head = shown.substr(0, shown.size() - 4);
    EXPECT_EQ(head, std::string(head.size(), 'w'));
    EXPECT_GT(tenPerCharacter(head), 2 * 100) << "as far as two lines reach";
}

TEST_F(OverlayModelTest, previewWidthIsItsOwnUpToALimitAndFullWhenItWraps)
{
    // The deterministic measure: 7 points a character at 14 points.
    model.setPreview("hello  world");
    EXPECT_EQ(model.preview.get(), "hello world");
    EXPECT_EQ(model.previewTextWidth.get(), 11 * 7 + 2);
    EXPECT_EQ(model.wrapWidth("abc"), 23);
    EXPECT_EQ(model.wrapWidth(std::string(100, 'x')), 420);

    std::string sentence;
    for (int i = 0; i < 40; ++i)
        sentence += "word" + std::to_string(i) + " ";
    model.setPreview(sentence);
    EXPECT_EQ(model.previewTextWidth.get(), 420);
    EXPECT_TRUE(model.preview.get().starts_with("… "));
    EXPECT_TRUE(model.preview.get().ends_with("word39"));
    auto inFont = [&](std::string_view text) { return model.measure(text, OverlayModel::previewFont); };
    EXPECT_EQ(overlay::lineCount(model.preview.get(), OverlayModel::kPreviewWrap, inFont), 2);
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
