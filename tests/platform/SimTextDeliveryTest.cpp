/*
 * Checks the ways text reaches a field on the simulated desktop: pasteboards, posted key events,
 * keyboard layouts, and the accessibility tree that reports the result. A posted key-down edits
 * the front program's focused field at once, while taps get their copy later from the run loop, so
 * tests read the field straight away but call runUntilIdle before looking at what a tap heard.
 * Some pasteboard tests share a file in one folder, as separate processes would. Time is virtual
 * and moves on by the latency given to accessibility questions.
 */
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "FileHelpers.hpp"
#include "HeapMeter.hpp"

#include <gtest/gtest.h>

namespace velmot::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::Layout;
using sim::SimElement;
using sim::SimEnvironment;
using sim::SimKeyboard;
using sim::SimPasteboard;

constexpr Pid kScribe = SimEnvironment::kScribePid;

// One item with a single type-and-bytes pair; an item may carry several such pairs, one for each
// type it offers.
PasteboardItem plain(std::string text) { return { { std::string(kPlainTextType), std::move(text) } }; }

TEST(SimPasteboardTest, theChangeCountMovesWithEveryWriteByAnyone)
{
    SimPasteboard board;
    EXPECT_EQ(board.changeCount(), 1);
    EXPECT_EQ(board.prepareForNewContents(true), 2);
    EXPECT_TRUE(board.writeItems({ plain("a"), { { "public.html", "<i>b</i>" }, { std::string(kPlainTextType), "b" } } }));
    EXPECT_EQ(board.changeCount(), 3);
    // The types of both items are merged in order of first appearance, so plain text, offered by
    // both, is listed once.
    EXPECT_EQ(board.types(), (std::vector<std::string> { std::string(kPlainTextType), "public.html" }));
    EXPECT_EQ(board.string(kPlainTextType), "a"); // the first item's
    // Only the second item has HTML, and string() looks no further than the first.
    EXPECT_EQ(board.string("public.html"), std::nullopt);
    EXPECT_EQ(board.writesLog().size(), 1u);

    board.personCopies("theirs");
    // A person's copy moves the count by two, from 3 to 5, just as the program's prepare and write
    // do together.
    EXPECT_EQ(board.changeCount(), 5);
    EXPECT_EQ(board.items(), std::vector<PasteboardItem> { plain("theirs") });
    EXPECT_EQ(board.writesLog().size(), 1u); // not the program's write

    // Reading without always-allow would show the paste alert; the system's own reads do not.
    EXPECT_EQ(board.alertReads(), 3);
    // The three so far are both string() calls, even the one that found nothing, and items().
    // Neither peek() nor types() adds to them.
    board.peek(kPlainTextType);
    board.types();
    board.setBehavior(AccessBehavior::alwaysAllow);
    board.items();
    EXPECT_EQ(board.alertReads(), 3);

    board.faults().failNext(SimPasteboard::Op::prepare);
    // A failed prepare gives back the unchanged count and keeps the old contents.
    EXPECT_EQ(board.prepareForNewContents(false), 5);
    EXPECT_EQ(board.items().size(), 1u); // not emptied
    board.faults().failNext(SimPasteboard::Op::write);
    EXPECT_FALSE(board.writeItems({ plain("lost") }));
    // A failed write does not move the count either, so a changed count still means that the
    // contents were touched.
    EXPECT_EQ(board.changeCount(), 5);
}

TEST(SimPasteboardTest, namedBoardsLiveUntilReleased)
{
    sim::SimPasteboards boards;
    auto first = boards.named("selftest");
    first->writeItems({ plain("private") });
    EXPECT_EQ(boards.named("selftest"), first);
    // What is written to a named board does not show on the general one.
    EXPECT_TRUE(boards.general().items().empty());
    boards.release("selftest");
    EXPECT_NE(boards.named("selftest"), first);
}

TEST(SimPasteboardTest, aSharedBoardIsOneForEveryProcessAndSurvivesABrokenFile)
{
    SimEnvironment env;
    fs::path folder = env.home() / "sim";
    SimPasteboard mine(folder), theirs(folder);
    mine.prepareForNewContents(true);
    // The length is given because the literal holds a NUL, where a plain conversion would stop.
    // With the 0xFF byte, which is not valid UTF-8, it shows that the shared file carries raw
    // bytes and not just text.
    mine.writeItems({ { { std::string(kPlainTextType), std::string("bytes\0and\xff", 10) } } });
    EXPECT_EQ(theirs.changeCount(), 3);
    EXPECT_EQ(theirs.items(), mine.items());
    EXPECT_EQ(theirs.string(kPlainTextType)->size(), 10u);

    // Ranges from an empty file and cut-off JSON to well-formed JSON of the wrong shape. Each must
    // read as an empty board, and the next copy must replace it with a file the other board can
    // read.
    for (const char* broken : { "", "{", "[]", R"({"changeCount":7,"items":[[["t","zz"]]]})", R"({"changeCount":7,"items":[1]})" }) {
        SCOPED_TRACE(broken);
        testing::writeFile(folder / "pasteboard.json", broken);
        EXPECT_TRUE(theirs.items().empty());
        theirs.personCopies("fresh");
        EXPECT_EQ(mine.peek(kPlainTextType), "fresh");
    }
}

TEST(SimPasteboardTest, aSharedCountAtTheTopOfItsRangeWrapsInsteadOfOverflowing)
{
    SimEnvironment env;
    fs::path folder = env.home() / "sim";
    SimPasteboard board(folder);
    board.personCopies("first"); // makes the folder
    testing::writeFile(folder / "pasteboard.json", R"({"changeCount":9223372036854775807,"items":[]})");
    // The stored count is INT64_MAX, so adding one must wrap to INT64_MIN; plain signed addition
    // would be undefined behaviour.
    EXPECT_EQ(board.prepareForNewContents(true), INT64_MIN);
    EXPECT_TRUE(board.writeItems({ plain("a") }));
    EXPECT_EQ(board.changeCount(), INT64_MIN + 1);
    testing::writeFile(folder / "pasteboard.json", R"({"changeCount":9223372036854775806,"items":[]})");
    board.personCopies("b");
    // A person's copy adds two: from INT64_MAX - 1 the first step reaches INT64_MAX and the second
    // wraps to INT64_MIN.
    EXPECT_EQ(board.changeCount(), INT64_MIN);
    EXPECT_EQ(board.peek(kPlainTextType), "b");
}

// Posts text as a program would and reads it back from the editor's focused field. type() sends a
// key-down and a key-up that both carry the text, but only the key-down inserts it; if the
// key-down fails, the key-up is not posted and the result is false.
class SimPostingTest : public ::testing::Test {
protected:
    std::string field() { return env.apps().text(kScribe); }
    bool type(std::u16string text)
    {
        return env.keyboard().post({ EventType::keyDown, 0, 0, 0, text }) && env.keyboard().post({ EventType::keyUp, 0, 0, 0, text });
    }
    SimEnvironment env;
};

TEST_F(SimPostingTest, postedTextLandsAtTheCaretAndTapsHearIt)
{
    std::vector<KeyEvent> heard;
    auto tap = env.keyboard().createListenOnly(eventMaskBit(EventType::keyDown),
        [&](const KeyEvent& event) { heard.push_back(event); });
    tap->attach(env.runLoop());
    tap->setEnabled(true);

    SimElement note;
    note.text = u"Hi !";
    // The caret counts UTF-16 units from the start: 3 lies between the space and the exclamation
    // mark, so "there" gives "Hi there!".
    note.caret = 3;
    env.apps().focusElement(kScribe, note);
    ASSERT_TRUE(type(u"there"));
    EXPECT_EQ(field(), "Hi there!");
    EXPECT_TRUE(heard.empty()); // delivered later, by the run loop
    env.runUntilIdle();
    ASSERT_EQ(heard.size(), 1u);
    // type() names no sender, so posting must have filled in the program's own pid.
    EXPECT_EQ(heard[0].sourcePid, env.process().pid());
    EXPECT_EQ(heard[0].text, u"there");
    // The key-up that type() also posted is not counted as a key-down.
    EXPECT_EQ(env.keyboard().eventCount(Counted::keyDown), 1u);

    // A selection is replaced.
    note.caret = 0;
    // The note still reads "Hi !", since the typing changed the focused field and not this
    // element. Units 0 and 1, "Hi", are replaced, giving "Hello !".
    note.selectionLength = 2;
    env.apps().focusElement(kScribe, note);
    type(u"Hello");
    EXPECT_EQ(field(), "Hello !");

    // A person's key-down counts in the session's key-downs as the program's own do.
    env.keyboard().keyDown(36);
    EXPECT_EQ(env.keyboard().eventCount(Counted::keyDown), 3u);

    env.keyboard().mouseDown(sim::MouseButton::left);
    env.keyboard().mouseDown(sim::MouseButton::other);
    EXPECT_EQ(env.keyboard().eventCount(Counted::leftMouseDown), 1u);
    EXPECT_EQ(env.keyboard().eventCount(Counted::otherMouseDown), 1u);
    EXPECT_EQ(env.keyboard().eventCount(Counted::rightMouseDown), 0u);
}

TEST_F(SimPostingTest, commandVPastesOnlyOnTheLayoutsKey)
{
    env.pasteboards().generalBoard().personCopies("pasted");
    // The event carries no text, so a paste can only come from looking the key code up on the
    // current layout: V is 9 on the first layout and 47 on Dvorak.
    auto commandKey = [&](uint16_t code) { env.keyboard().post({ EventType::keyDown, code, kCommandFlag }); };
    commandKey(9);
    EXPECT_EQ(field(), "pasted");
    env.keyboard().setLayout(Layout::dvorak);
    commandKey(9); // Command-K there
    EXPECT_EQ(field(), "pasted");
    commandKey(47);
    EXPECT_EQ(field(), "pastedpasted");
    // The key-up of the same shortcut must not paste a second time.
    env.keyboard().post({ EventType::keyUp, 47, kCommandFlag });
    EXPECT_EQ(field(), "pastedpasted");
}

TEST_F(SimPostingTest, secureInputDropsPostedEventsAndBlindsTaps)
{
    std::vector<EventType> heard;
    auto tap = env.keyboard().createListenOnly(eventMaskBit(EventType::keyDown) | eventMaskBit(EventType::flagsChanged),
        [&](const KeyEvent& event) { heard.push_back(event.type); });
    tap->attach(env.runLoop());
    tap->setEnabled(true);

    env.session().setSecureInput(900);
    EXPECT_TRUE(type(u"secret")); // made and posted, then dropped
    env.runUntilIdle();
    env.keyboard().keyDown(0);
    env.keyboard().press(56, 0x20000);
    EXPECT_EQ(field(), "");
    // Modifier changes still get through; key-downs do not, whether posted or made by a person.
    EXPECT_EQ(heard, std::vector<EventType> { EventType::flagsChanged });
    // The record holds the key-down and key-up of "secret" although they were dropped; the
    // person's keys are not in it.
    EXPECT_EQ(env.keyboard().posted().size(), 2u);

    env.session().setSecureInput(std::nullopt);
    type(u"open");
    // What was dropped is not delivered once secure input ends.
    EXPECT_EQ(field(), "open");
}

// Text posted into a field replaces its selection wherever it lies; a copy of a field is its own.
TEST_F(SimPostingTest, postedTextEditsTheFieldAtItsSelection)
{
    struct Row {
        const char* name;
        std::u16string before;
        // With no caret set, typing goes to the end of the text.
        std::optional<int64_t> caret;
        int64_t selected;
        std::u16string typed, after;
    };
    const Row rows[] = {
        { "into an empty field", u"", std::nullopt, 0, u"abc", u"abc" },
        { "at the end", u"ab", std::nullopt, 0, u"c", u"abc" },
        { "at the start", u"bc", 0, 0, u"a", u"abc" },
        { "in the middle, over a selection", u"a--d", 1, 2, u"bc", u"abcd" },
        { "over the whole text", u"xyz", 0, 3, u"é", u"é" },
        { "a surrogate pair", u"ab", 1, 0, u"\U0001F600", u"a\U0001F600b" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimElement element;
        element.text = row.before;
        element.caret = row.caret;
        element.selectionLength = row.selected;
        env.apps().focusElement(kScribe, element);
        ASSERT_TRUE(type(row.typed));
        // The live UTF-16 text, read without conversion; the name hides the fixture's field(),
        // which gives UTF-8.
        const auto& field = env.apps().find(kScribe)->focused->text;
        EXPECT_TRUE(field == row.after);
        SimElement copy = *env.apps().find(kScribe)->focused;
        type(u"!");
        EXPECT_TRUE(copy.text == row.after) << "a copy keeps its own text";
    }
}

// A field's text given a part of itself: copied before the field grows (which frees the old
// block) or moves its tail aside (which writes over it).
TEST(SimFieldTextTest, aPartOfItsOwnTextGoesInWhole)
{
    struct Row {
        const char* name;
        std::u16string before;
        size_t room; // units reserved first; 0: no more than the text
        size_t at, length, from, count; // replace(at, length, view().substr(from, count))
        std::u16string after;
    };
    // In the second row "def" is read from unit 3 of "abcdef" while the text moves right by three
    // to make room. Read after the move, unit 3 would hold "a" and the result would be "abcabcdef"
    // instead of "defabcdef".
    const Row rows[] = {
        { "all of it at the end, growing", u"abcdef", 0, 6, 0, 0, 6, u"abcdefabcdef" },
        { "its tail at the start, in place", u"abcdef", 64, 0, 0, 3, 3, u"defabcdef" },
        { "all of it in the middle, in place", u"abcdef", 64, 2, 0, 0, 6, u"ababcdefcdef" },
        { "its head over its middle, shrinking", u"abcdef", 0, 1, 4, 0, 2, u"aabf" },
        { "its middle over itself", u"abcdef", 0, 2, 2, 2, 2, u"abcdef" },
        { "a surrogate pair before the start, growing", u"ab\U0001F600", 0, 0, 0, 2, 2, u"\U0001F600ab\U0001F600" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim::FieldText text(row.before);
        // Room reserved beforehand lets the text grow inside its own block; without it, growing
        // may need a new one.
        if (row.room)
            text.reserve(row.room);
        text.replace(row.at, row.length, text.view().substr(row.from, row.count));
        EXPECT_TRUE(text == row.after) << unicode::toUtf8(text.view());
    }
}

// The focused field's text is read as UTF-8 holding little more than that UTF-8: a long take
// typed into it is not copied again as UTF-16 on its way out.
TEST_F(SimPostingTest, aLongFieldIsReadHoldingOnlyItsUtf8)
{
    if (!test::kHeapCounted)
        GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
    // The sentences differ in UTF-8 size per UTF-16 unit: one byte throughout, a mix, and three
    // bytes throughout.
    const std::u16string sentences[] = { u"so the build failed again. ", u"à côté de l’église, où était déjà ça? ",
        u"我们明天下午三点见面，讨论新的设计。" };
    for (const auto& sentence : sentences) {
        SimElement element;
        std::u16string text;
        while (text.size() < (size_t { 1 } << 20))
            text += sentence;
        element.text = text;
        env.apps().focusElement(kScribe, element);
        size_t utf8 = 0;
        // Only the size leaves the lambda, so the string read is freed inside the measured
        // stretch; the field's own text was built before it.
        int64_t peak = test::peakHeapOf([&] { utf8 = field().size(); });
        EXPECT_GE(peak, static_cast<int64_t>(utf8)) << "the UTF-8 read is held whole";
        // The margin is 64 KiB, while a second UTF-16 copy of at least 2^20 units would add 2 MiB
        // or more.
        EXPECT_LE(peak, static_cast<int64_t>(utf8 + (size_t { 64 } << 10)))
            << "peak " << peak << " bytes for " << utf8 << " bytes of UTF-8";
    }
}

// A long take is typed while the run loop is busy: a tap's port and the record of posted events
// hold so many events, not the whole take, and the field gets every chunk.
TEST_F(SimPostingTest, aLongRunOfPostsKeepsABoundedQueueAndRecord)
{
    size_t heard = 0;
    auto tap = env.keyboard().createListenOnly(eventMaskBit(EventType::keyDown), [&](const KeyEvent&) { ++heard; });
    tap->attach(env.runLoop());
    tap->setEnabled(true);

    // Enough to pass both limits: each round posts one key-down for the tap and two events for the
    // record. Nothing runs the run loop inside the loop below, so the tap's queue is never emptied
    // meanwhile.
    const size_t posts = SimKeyboard::kTapQueue + SimKeyboard::kPostedKept;
    for (size_t i = 0; i < posts; ++i)
        ASSERT_TRUE(type(i + 1 == posts ? u"!" : u"a"));
    EXPECT_EQ(field().size(), posts);
    EXPECT_EQ(env.keyboard().posted().size(), SimKeyboard::kPostedKept);
    EXPECT_EQ(env.keyboard().posted().back().text, u"!") << "the latest events are kept";
    env.runUntilIdle();
    // The mask leaves out key-ups, so they take no place in the queue; otherwise fewer key-downs
    // would have fitted.
    EXPECT_EQ(heard, SimKeyboard::kTapQueue) << "the rest were lost to the tap while its run loop was busy";

    type(u"b");
    env.runUntilIdle();
    EXPECT_EQ(heard, SimKeyboard::kTapQueue + 1) << "a port that was emptied takes events again";
}

TEST_F(SimPostingTest, postsFailFromTheNthEvent)
{
    // Posts are counted from 1: the first goes through, and the second and those after it fail
    // until the limit is lifted. Events are posted singly here because type() would stop at the
    // first failure.
    env.keyboard().failPostsFrom(2);
    EXPECT_TRUE(env.keyboard().post({ EventType::keyDown, 0, 0, 0, u"a" }));
    EXPECT_FALSE(env.keyboard().post({ EventType::keyUp, 0, 0, 0, u"a" }));
    EXPECT_FALSE(env.keyboard().post({ EventType::keyDown, 0, 0, 0, u"b" }));
    env.keyboard().failPostsFrom(std::nullopt);
    EXPECT_TRUE(env.keyboard().post({ EventType::keyDown, 0, 0, 0, u"c" }));
    EXPECT_EQ(field(), "ac");
    // Failed posts leave no record: the two are the key-downs of "a" and "c".
    EXPECT_EQ(env.keyboard().posted().size(), 2u);
}

TEST(SimLayoutTest, whatKeysTypeOnEachLayout)
{
    SimEnvironment env;
    // Taken once by reference, so the same service must follow each later change of layout.
    auto& layout = env.platform().keyboardLayout;
    struct Case {
        Layout layout;
        uint16_t code;
        std::optional<std::u16string> text;
    };
    const Case cases[] = {
        { Layout::us, 9, u"v" },
        { Layout::us, 12, u"q" },
        { Layout::us, 49, u" " },
        { Layout::us, 127, std::nullopt },
        { Layout::dvorak, 47, u"v" },
        { Layout::dvorak, 9, u"k" },
        { Layout::dvorak, 0, u"a" },
        { Layout::azerty, 0, u"q" },
        { Layout::azerty, 12, u"a" },
        { Layout::azerty, 9, u"v" },
        { Layout::azerty, 19, u"\u00e9" },
        { Layout::none, 9, std::nullopt },
    };
    for (const auto& c : cases) {
        // Key codes here stay below 1000, so the last three digits of the trace are the code and
        // the rest is the layout.
        SCOPED_TRACE(static_cast<int>(c.layout) * 1000 + c.code);
        env.keyboard().setLayout(c.layout);
        EXPECT_EQ(layout.translate(c.code), c.text);
        EXPECT_EQ(layout.hasUnicodeLayout(), c.layout != Layout::none);
    }
}

TEST(SimAccessibilityTest, questionsSpendTheirLatencyUpToTheTimeOut)
{
    SimEnvironment env;
    auto& ax = env.platform().accessibility;
    AXElement app = ax.application(kScribe);
    auto start = env.clock().uptime();

    env.accessibility().setLatency("AXFocusedWindow", 40ms);
    auto window = ax.attribute(app, "AXFocusedWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(std::get<AXElement>(*window), (AXElement { kScribe, SimEnvironment::kScribeWindow }));
    // The clock moved by exactly the question's latency, with no real waiting.
    EXPECT_NEAR((env.clock().uptime() - start).count(), 0.04, 1e-9);

    ax.setMessagingTimeout(app, 30ms);
    window = ax.attribute(app, "AXFocusedWindow");
    EXPECT_FALSE(window);
    EXPECT_EQ(window.error(), AXError::cannotComplete);
    // The answer would take 40 ms but the time-out is 30 ms, so the question costs only 30: 0.04 +
    // 0.03 = 0.07 s since the start.
    EXPECT_NEAR((env.clock().uptime() - start).count(), 0.07, 1e-9);

    // The system-wide element's time-out is everyone's default; an element's own one wins.
    ax.setMessagingTimeout(ax.systemWide(), 1s);
    AXElement window1 { kScribe, SimEnvironment::kScribeWindow };
    ax.attribute(window1, "AXTitle");
    EXPECT_EQ(env.accessibility().calls().back().timeout, Seconds(1));
    // No latency was set for AXTitle, so the clock has not moved since the question was asked.
    EXPECT_EQ(env.accessibility().calls().back().at, env.clock().uptime());
    ax.attribute(app, "AXTitle");
    EXPECT_EQ(env.accessibility().calls().back().timeout, Seconds(0.03));

    env.permissions().setAccessibility(false);
    EXPECT_EQ(ax.attribute(app, "AXTitle").error(), AXError::apiDisabled);
}

TEST(SimAccessibilityTest, theTreeAnswersAsTheSystemWould)
{
    SimEnvironment env;
    auto& ax = env.platform().accessibility;
    AXElement text { kScribe, SimElement::kNode };
    SimElement field;
    field.text = u"ab\ncde";
    // Units are a 0, b 1, newline 2, c 3, d 4, e 5, so the caret stands before "d".
    field.caret = 4;
    env.apps().focusElement(kScribe, field);

    EXPECT_EQ(std::get<AXElement>(*ax.attribute(ax.systemWide(), "AXFocusedUIElement")), text);
    EXPECT_EQ(*ax.pidOf(text), kScribe);
    EXPECT_FALSE(ax.pidOf(ax.systemWide()));
    EXPECT_EQ(std::get<Range>(*ax.attribute(text, "AXSelectedTextRange")), (Range { 4, 0 }));
    EXPECT_EQ(std::get<std::string>(*ax.parameterized(text, "AXStringForRange", { 1, 3 })), "b\nc");
    // Three units from 5 would end at 8, past the text's length of 6: the question fails rather
    // than being cut short.
    EXPECT_EQ(ax.parameterized(text, "AXStringForRange", { 5, 3 }).error(), AXError::failure);
    // The second line's "d", one 8×16 cell, from the window's top-left corner at (100, 100).
    EXPECT_EQ(std::get<Rect>(*ax.parameterized(text, "AXBoundsForRange", { 4, 1 })), (Rect { { 108, 116 }, { 8, 16 } }));
    EXPECT_EQ(ax.attribute(text, "AXEditable").error(), AXError::attributeUnsupported);
    EXPECT_TRUE(*ax.isSettable(text, "AXValue"));
    EXPECT_EQ(ax.setAttribute(ax.application(kScribe), "AXManualAccessibility", true), std::nullopt);

    env.apps().retitle(kScribe, SimEnvironment::kScribeWindow, "Notes.txt — Edited");
    EXPECT_EQ(std::get<std::string>(*ax.attribute({ kScribe, 1 }, "AXTitle")), "Notes.txt — Edited");

    env.apps().terminate(kScribe);
    // An element of a program that has ended fails outright, while the system-wide element still
    // answers, but with no value as nothing has the focus.
    EXPECT_EQ(ax.attribute(text, "AXRole").error(), AXError::failure);
    EXPECT_EQ(ax.attribute(ax.systemWide(), "AXFocusedUIElement").error(), AXError::noValue);
}

} // namespace
} // namespace velmot::platform
