/*
 * Checks what FocusTarget reports about the place that has the keyboard focus: the window in
 * front, whether it changed, whether the focused element takes text, what stands before the caret
 * and where the caret is on screen. The first tests feed tables of plain values to functions that
 * need no system. The later ones use a simulated desktop whose accessibility answers can be
 * replaced, delayed or refused, and expect a missing or odd answer to come back as unknown rather
 * than as a guess.
 */
#include "velmot/input/FocusTarget.hpp"

#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;
using platform::failure;
using platform::Range;
using platform::Rect;
using platform::Seconds;
using platform::sim::SimApp;
using platform::sim::SimElement;
using platform::sim::SimEnvironment;
using Editability = FocusTarget::Editability;

constexpr platform::Pid kScribe = SimEnvironment::kScribePid;
// Handles of the window and text element in the simulated Scribe app. Tests compare results with
// them and attach canned answers to them.
const AXElement kScribeWindow { kScribe, SimEnvironment::kScribeWindow };
const AXElement kScribeText { kScribe, SimElement::kNode };

TEST(FocusTargetTest, titlesSettleWithoutTheirDecorations)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Each row compares the settled forms of two titles. Counters and bullets in front, edit marks
    // behind and spare white space drop out, while text inside the title stays: "#123" against
    // "#456" is a difference, and "Edited" at the start of a name is not a mark.
    const Case cases[] = {
        { "(3) Inbox — Mail", "(4) Inbox — Mail", true },
        { "Notes.txt — Edited", "Notes.txt", true },
        { "Notizen.txt – Bearbeitet", "Notizen.txt", true },
        { "Report - Edited", "Report", true },
        { "[12+] Inbox", "Inbox", true },
        { "• Chat", "Chat", true },
        { "● draft.md", "draft.md", true },
        { "main.cpp*", "main.cpp", true },
        { "  two \t  spaces  ", "two spaces", true },
        { "general — Slack", "random — Slack", false },
        { "Issue #123 · GitHub", "Issue #456 · GitHub", false },
        { "Edited notes", "notes", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(FocusTarget::settled(c.a) == FocusTarget::settled(c.b), c.same);
    }
    // Equality alone would not show what was cut: only the counter goes, and the part after the
    // dash stays.
    EXPECT_EQ(FocusTarget::settled("(3) Inbox — Mail"), "Inbox — Mail");
}

TEST(FocusTargetTest, whatCountsAsAMove)
{
    const AXElement other { kScribe, 2 };
    FocusTarget notes { kScribe, kScribeWindow, "Notes.txt" };
    struct Case {
        const char* name;
        std::optional<FocusTarget> began, now;
        bool moved;
    };
    const Case cases[] = {
        { "the same target", notes, notes, false },
        { "unknown when the take began", std::nullopt, notes, false },
        { "unknown now", notes, std::nullopt, false },
        { "another app", notes, FocusTarget { 701, kScribeWindow, "Notes.txt" }, true },
        { "another window", notes, FocusTarget { kScribe, other, "Notes.txt" }, true },
        { "an unknown window is no move", notes, FocusTarget { kScribe, std::nullopt, "Notes.txt" }, false },
        { "marked Edited by the typing", notes, FocusTarget { kScribe, kScribeWindow, "Notes.txt — Edited" }, false },
        { "another document", notes, FocusTarget { kScribe, kScribeWindow, "Todo.txt" }, true },
        { "an unknown title is no move", notes, FocusTarget { kScribe, kScribeWindow, std::nullopt }, false },
        { "unknown window, another title", notes, FocusTarget { kScribe, std::nullopt, "Todo.txt" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FocusTarget::moved(c.began, c.now), c.moved);
    }
}

TEST(FocusTargetTest, editabilityByRole)
{
    struct Case {
        std::optional<std::string_view> role;
        bool settable, editable;
        Editability expected;
    };
    // A settable value or an editable flag wins over the role, which is why a button with a
    // settable value is editable. Without either, text roles say editable, controls such as
    // buttons and scroll bars say not editable, and a web area, group or window stays unknown
    // rather than being turned down.
    const Case cases[] = {
        { "AXTextArea", false, false, Editability::editable },
        { "AXTextField", false, false, Editability::editable },
        { "AXComboBox", false, false, Editability::editable },
        { "AXButton", false, false, Editability::notEditable },
        { "AXOutline", false, false, Editability::notEditable },
        { "AXScrollBar", false, false, Editability::notEditable },
        { "AXButton", true, false, Editability::editable },
        { "AXGroup", false, true, Editability::editable },
        { std::nullopt, true, false, Editability::editable },
        { "AXWebArea", false, false, Editability::unknown },
        { "AXGroup", false, false, Editability::unknown },
        { "AXWindow", false, false, Editability::unknown },
        { std::nullopt, false, false, Editability::unknown },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role.value_or("no role")));
        EXPECT_EQ(FocusTarget::editability(c.role, c.settable, c.editable), c.expected);
    }
}

TEST(FocusTargetTest, caretPlausibility)
{
    const Rect window { { 100, 100 }, { 400, 300 } };
    struct Case {
        const char* name;
        Rect caret;
        std::optional<Rect> window;
        bool believable;
    };
    // The window spans 100 to 500 across and 100 to 400 down. A caret must be taller than 0 and
    // shorter than 400 points, with its centre in the window or a hair outside. At x 98 and width
    // 2 the centre is 99, one point left of the edge, and is believed; at x 97 and width 1.8 it is
    // 97.9 and is not. Without a window only the height counts.
    const Case cases[] = {
        { "a line inside the window", { { 120, 200 }, { 2, 16 } }, window, true },
        { "zero height", { { 120, 200 }, { 2, 0 } }, window, false },
        { "400 points tall", { { 120, 100 }, { 2, 400 } }, std::nullopt, false },
        { "399 points tall, no window", { { 0, 0 }, { 2, 399 } }, std::nullopt, true },
        { "centre outside the window", { { 600, 200 }, { 2, 16 } }, window, false },
        { "centre on the grown edge", { { 98, 200 }, { 2, 16 } }, window, true },
        { "centre just past the grown edge", { { 97, 200 }, { 1.8, 16 } }, window, false },
        { "no window to check against", { { 5000, 5000 }, { 2, 16 } }, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FocusTarget::believable(c.caret, c.window), c.believable);
    }
}

class FocusTest : public ::testing::Test {
protected:
    platform::Platform& system() { return env.platform(); }
    void focus(SimElement element) { env.apps().focusElement(kScribe, std::move(element)); }
    SimElement text(std::u16string text, int64_t caret)
    {
        // The caret counts UTF-16 units of the text, so 0 is before the first unit and text.size()
        // is after the last.
        SimElement element;
        element.text = std::move(text);
        element.caret = caret;
        return element;
    }

    SimEnvironment env;
};

TEST_F(FocusTest, currentTargetIsTheFrontAppItsWindowAndTitle)
{
    auto target = FocusTarget::current(system());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, kScribe);
    EXPECT_EQ(target->window, kScribeWindow);
    EXPECT_EQ(target->title, "Notes.txt");
    // One call without the limit would be enough to let a hung app stall the caller, so the
    // recorded calls are checked one by one.
    for (const auto& call : env.accessibility().calls())
        EXPECT_EQ(call.timeout, FocusTarget::kTimeout) << call.name;

    env.accessibility().answer(kScribeWindow, "AXTitle", AXValue(true)); // not a string
    // An answer of the wrong type costs only the title; the target itself remains.
    EXPECT_EQ(FocusTarget::current(system())->title, std::nullopt);

    // The title is read from the window, so losing the window loses both, while the pid still
    // makes a target.
    env.apps().focusWindow(kScribe, std::nullopt);
    target = FocusTarget::current(system());
    EXPECT_EQ(target->window, std::nullopt);
    EXPECT_EQ(target->title, std::nullopt);

    // No front app means no target at all, unlike the partly filled ones above.
    env.apps().frontmost(std::nullopt);
    EXPECT_FALSE(FocusTarget::current(system()));
}

TEST_F(FocusTest, focusedEditabilityAsksTheFrontAppsElement)
{
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::editable);

    SimElement button;
    button.role = "AXButton";
    // Must be off, because a settable value would win over the button role.
    button.valueSettable = false;
    focus(button);
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::notEditable);

    SimElement group;
    group.role = "AXGroup";
    group.valueSettable = false;
    group.editable = true;
    focus(group);
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::editable);

    // The system-wide focus belongs to another process than the front one.
    env.apps().add(SimApp(701, "com.example.other"));
    env.apps().focusElement(701, SimElement {});
    // The element of app 701 is not judged, because the answer would be taken for the front app's.
    env.apps().systemFocus(701);
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::unknown);
    env.apps().systemFocus(std::nullopt);

    // Here the front app is known but has no focused element to ask.
    env.apps().focusElement(kScribe, std::nullopt);
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::unknown);
}

TEST_F(FocusTest, unansweredQuestionsReadAsNoJudgement)
{
    SimElement web;
    web.role = "AXWebArea";
    web.valueSettable = false;
    focus(web);
    // A slow role answer runs into the 0.1 s time-out; the wait is spent on the clock.
    env.accessibility().setLatency("AXRole", 2s);
    auto before = env.clock().uptime();
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::unknown);
    // Two seconds of latency cost only 0.1 s: the question is given up at the limit and the role
    // counts as missing.
    EXPECT_NEAR((env.clock().uptime() - before).count(), 0.1, 1e-9);

    env.accessibility().setLatency("AXRole", 0s);
    env.accessibility().answer(kScribeText, "settable:AXValue", failure(AXError::cannotComplete));
    // A failed settable question counts as no, and a string is not a boolean true. Taking either
    // for a yes would make the verdict editable.
    env.accessibility().answer(kScribeText, "AXEditable", AXValue(std::string("yes")));
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::unknown);

    env.permissions().setAccessibility(false);
    // The web area is replaced first, so its role is not what makes the answer unknown. Without
    // the permission the text and the window stay empty as well.
    focus(SimElement {});
    EXPECT_EQ(FocusTarget::focusedEditability(system()), Editability::unknown);
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
    EXPECT_FALSE(FocusTarget::anchors(system()).windowRect);
}

TEST_F(FocusTest, textBeforeTheCaret)
{
    struct Case {
        const char* name;
        std::u16string text;
        int64_t caret;
        std::optional<std::string> expected;
    };
    // At most two units before the caret come back, starting at max(0, caret - 2). For "Hello"
    // with the caret at 5 that is units 3 and 4, "lo"; at 1 there is only "H". At the start of a
    // field the answer is an empty string, a known fact, whereas nullopt means that nobody could
    // tell.
    const Case cases[] = {
        { "at the start", u"Hello", 0, "" },
        { "the two units before", u"Hello", 5, "lo" },
        { "only one there", u"Hello", 1, "H" },
        { "after a space", u"Hi there", 3, "i " },
        { "after a line break", u"Hi\n", 3, "i\n" },
        { "in an empty field", u"", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        focus(text(c.text, c.caret));
        EXPECT_EQ(FocusTarget::textBeforeCaret(system()), c.expected);
    }

    env.accessibility().answer(kScribeText, "AXSelectedTextRange", AXValue(std::string("3")));
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
    // A negative location is no caret position, so it is turned down rather than moved to the
    // start.
    env.accessibility().answer(kScribeText, "AXSelectedTextRange", AXValue(Range { -1, 0 }));
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
    // Drops the canned range, so that the next step fails for its own reason.
    env.accessibility().clearAnswers();
    focus(text(u"Hello", 5));
    // A caret at 5 has units before it, so an empty string contradicts the range and reads as
    // unknown, not as the start of the field.
    env.accessibility().answer(kScribeText, "AXStringForRange", AXValue(std::string()));
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
}

TEST_F(FocusTest, textBeforeTheCaretSharesOneHundredMilliseconds)
{
    focus(text(u"Hello", 5));
    // Returns the name and time limit of each question put to the text element since the last
    // call, then empties the log so that counts start afresh. Calls to other elements are left
    // out.
    auto questions = [&] {
        std::vector<std::pair<std::string, double>> asked;
        for (const auto& call : env.accessibility().calls())
            if (call.element == kScribeText)
                asked.emplace_back(call.name, call.timeout.count());
        env.accessibility().clearCalls();
        return asked;
    };

    // The first question gets the whole budget, the second what the first left.
    env.accessibility().setLatency("AXSelectedTextRange", 30ms);
    // 30 ms spent out of 100 leave the second question a limit of 0.07 s. With a full limit each,
    // two slow answers could take twice the budget.
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), "lo");
    auto asked = questions();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "AXSelectedTextRange");
    EXPECT_NEAR(asked[0].second, 0.1, 1e-9);
    EXPECT_EQ(asked[1].first, "AXStringForRange");
    EXPECT_NEAR(asked[1].second, 0.07, 1e-9);

    // With 5 ms or less left, no further question is asked.
    env.accessibility().setLatency("AXSelectedTextRange", 96ms);
    // 96 ms leave 4, too little to ask again, so only the range question is counted.
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
    EXPECT_EQ(questions().size(), 1u);

    // A second question slower than what is left runs into the time-out.
    env.accessibility().setLatency("AXSelectedTextRange", 60ms);
    env.accessibility().setLatency("AXStringForRange", 50ms);
    auto before = env.clock().uptime();
    // 60 ms leave 40 for a question that needs 50. It is cut off there, so the total is 100 ms
    // instead of 110 and no text comes back.
    EXPECT_EQ(FocusTarget::textBeforeCaret(system()), std::nullopt);
    EXPECT_NEAR((env.clock().uptime() - before).count(), 0.1, 1e-9);
}

TEST_F(FocusTest, anchorsInScreenCoordinates)
{
    // Scribe's window lies at (100, 100) from the top left, 800×600, on a 900-point-high screen.
    focus(text(u"Hi", 2));
    auto anchors = FocusTarget::anchors(system());
    // The answers have y growing downwards, the anchors y growing upwards: 900 - 100 - 600 = 200
    // is the window's lower edge.
    EXPECT_EQ(anchors.windowRect, (Rect { { 100, 200 }, { 800, 600 } }));
    // The caret after two 8-point cells on the first line.
    EXPECT_EQ(anchors.caretRect, (Rect { { 116, 784 }, { 0, 16 } }));

    // A selection's bounds that cannot be believed: the unit before the caret stands in.
    SimElement odd = text(u"Hi", 2);
    odd.bounds = [](Range range) -> std::optional<Rect> {
        // The empty range at the caret gets a box of height 0, which is not believable. The unit
        // before it spans 108 to 116 with height 16 and passes.
        if (range.length == 0)
            return Rect { { 116, 100 }, { 0, 0 } };
        return Rect { { 108, 100 }, { 8, 16 } };
    };
    focus(odd);
    EXPECT_EQ(FocusTarget::anchors(system()).caretRect, (Rect { { 108, 784 }, { 8, 16 } }));

    // Bounds at exactly (0, 0) are no bounds.
    odd.bounds = [](Range) -> std::optional<Rect> { return Rect { { 0, 0 }, { 2, 16 } }; };
    focus(odd);
    EXPECT_FALSE(FocusTarget::anchors(system()).caretRect);

    // A caret outside its window is not believed.
    odd.bounds = [](Range) -> std::optional<Rect> { return Rect { { 1200, 100 }, { 2, 16 } }; };
    // The window ends at x 900, so a centre at 1201 fails for the caret and for the unit before it
    // alike.
    focus(odd);
    EXPECT_FALSE(FocusTarget::anchors(system()).caretRect);

    // With no screen there is no height to turn y over with, so both rects are dropped instead of
    // being given in the wrong coordinates.
    env.screens().set({});
    anchors = FocusTarget::anchors(system());
    EXPECT_FALSE(anchors.windowRect);
    EXPECT_FALSE(anchors.caretRect);

    env.apps().frontmost(std::nullopt);
    EXPECT_FALSE(FocusTarget::anchors(system()).windowRect);
}

} // namespace
} // namespace velmot
