/*
 * Checks what becomes of a take after the key is released: how its text is prepared, whether it
 * may be typed, and what the pill, the log, the clipboard and the last outcome say when it may
 * not. The first part calls the session's static rules with tables and needs no platform. The rest
 * runs whole takes on virtual time, where a test arranges a fault or a focus change, speaks
 * through a scripted engine and advances the clock until the landing is over. Smaller fixtures add
 * the held key, the rewrite, the live preview and the audio dump.
 */
#include "velmot/take/TakeSession.hpp"

#include "take/TakeFixture.hpp"

#include "HeapMeter.hpp"

#include "velmot/audio/WAVWriter.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::sim::SimApp;
using platform::sim::SimElement;
using platform::sim::SimEnvironment;
using platform::sim::SimWindow;
using test::ScriptedTranscriber;
using Delivery = TakeSession::Delivery;
using Obstacle = TakeSession::Obstacle;
using State = TakeSession::State;

// --- The pipeline's rules ---------------------------------------------------------------------------

TEST(TakeLandingRulesTest, prepareStripsTheStopPhraseThenFindsTheTriggerBeforeTheVocabulary)
{
    // The vocabulary turns a heard "email" into "Emil", which is also a word of a trigger. If it
    // ran before the search for the trigger, "as email" would already read "as Emil" and no style
    // would be found.
    auto corrector = VocabularyCorrector::parse("Emil: email\nShorten: shorter\n");
    ASSERT_TRUE(corrector);
    // The vocabulary runs on text already freed of its fillers. The second function leaves the
    // vocabulary out, so that the checks on the spoken text show the fillers' removal alone.
    auto polish = [&](std::string_view text) { return corrector->correct(TextCleaner::removeFillers(std::string(text))); };
    auto fillersOnly = [](std::string_view text) { return TextCleaner::removeFillers(std::string(text)); };
    RephraseRequest plain;
    RephraseRequest held;
    held.modifierHeld = true;
    const std::string phrase = "over and out";
    using Style = std::optional<RephraseStyle>;
    struct Case {
        const char* name;
        std::string transcript;
        std::optional<std::string> stopPhrase;
        const RephraseRequest* request;
        Style style;
        std::string text;
    };
    // In "Hi Tom, thanks for the slides, as email, over and out." the stop phrase comes off first,
    // which puts "as email" at the end, where it names the style and comes off too. Without a stop
    // phrase the same words stay in the middle, name nothing, and the vocabulary makes them "as
    // Emil".
    const Case cases[] = {
        { "trigger off before the vocabulary", "Um, hi Tom, thanks for the slides, as email", phrase, &plain,
            RephraseStyle::email, "Hi Tom, thanks for the slides" },
        { "shorter", "Um, the build failed again, shorter.", phrase, &plain, RephraseStyle::shorter,
            "The build failed again" },
        { "stop phrase first, then the trigger", "Hi Tom, thanks for the slides, as email, over and out.", phrase,
            &plain, RephraseStyle::email, "Hi Tom, thanks for the slides" },
        { "a stop phrase not at the end stays", "Hi Tom, thanks, over and out, as email", phrase, &plain,
            RephraseStyle::email, "Hi Tom, thanks, over and out" },
        { "no stop phrase: no trigger at the end", "Hi Tom, thanks for the slides, as email, over and out.",
            std::nullopt, &plain, std::nullopt, "Hi Tom, thanks for the slides, as Emil, over and out." },
        { "German filler after the trigger came off",
            "Ich wollte nur sagen, äh, dass das Angebot zu teuer ist, als E-Mail.", phrase, &plain,
            RephraseStyle::email, "Ich wollte nur sagen, dass das Angebot zu teuer ist" },
        { "a trigger word mid-sentence", "Please rephrase the second paragraph.", phrase, &plain, std::nullopt,
            "Please rephrase the second paragraph." },
        { "modifier held", "so um the build failed", phrase, &held, RephraseStyle::rephrase, "So the build failed" },
        { "a trigger names the style over the modifier", "the build failed again, shorter", phrase, &held,
            RephraseStyle::shorter, "The build failed again" },
        { "no pause, no trigger, modifier held", "Can you send me the invoice as an email?", phrase, &held,
            RephraseStyle::rephrase, "Can you send me the invoice as an Emil?" },
        { "no pause, no trigger", "Can you send me the invoice as an email?", phrase, &plain, std::nullopt,
            "Can you send me the invoice as an Emil?" },
        { "only a filler before the trigger", "Um, as email", phrase, &plain, std::nullopt, "As Emil" },
        { "no request", "the build failed, shorter", phrase, nullptr, std::nullopt, "The build failed, Shorten" },
        { "only the stop phrase", "Over and out.", phrase, &plain, std::nullopt, "" },
        { "a phrase without words is none", "ship it over and out", std::string("…"), nullptr, std::nullopt,
            "Ship it over and out" },
        { "a currency sign before the stop phrase stays", "Das kostet 5 € over and out", phrase, nullptr,
            std::nullopt, "Das kostet 5 €" },
        { "an emoji before the stop phrase stays", "great job 👍 over and out", phrase, nullptr, std::nullopt,
            "Great job 👍" },
        { "a trade mark sign before the stop phrase stays", "it is called Foo™, over and out.", phrase, nullptr,
            std::nullopt, "It is called Foo™" },
        { "an emoji after the stop phrase leaves it in place", "你好 over and out 👍", phrase, nullptr,
            std::nullopt, "你好 over and out 👍" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table holds pointers, and null stands for no request at all. That differs from a
        // request without the modifier: only the latter lets a trigger choose a style.
        std::optional<RephraseRequest> request;
        if (c.request)
            request = *c.request;
        auto prepared = TakeSession::prepare(c.transcript, c.stopPhrase, request, polish);
        EXPECT_EQ(prepared.style, c.style);
        EXPECT_EQ(prepared.text, c.text);
    }
    // The spoken text keeps the trigger that the prepared text loses, while the filler and the
    // stop phrase are gone from both.
    EXPECT_EQ(TakeSession::prepare("Um, hi Tom, thanks for the slides, as email, over and out.", phrase, plain,
                  fillersOnly)
                  .spoken,
        "Hi Tom, thanks for the slides, as email");
    EXPECT_EQ(TakeSession::prepare("Um, the build failed again. Shorter.", phrase, plain, fillersOnly).spoken,
        "The build failed again. Shorter.");
}

TEST(TakeLandingRulesTest, spacedPutsOneSpaceOnlyWhereTheTextBeforeAsksForIt)
{
    struct Case {
        const char* text;
        std::optional<std::string> before;
        const char* expected;
    };
    // A quotation mark is judged by what stands before it. After a space or at the start it opens,
    // so the word follows directly; after a letter, as in a", it closes and a space is due. Text
    // that begins with a comma, a full stop or a space gets none, and neither does an unknown or
    // empty text before.
    const Case cases[] = {
        { "hello", "Hi", " hello" },
        { "hello", "Hi ", "hello" },
        { "hello", "(", "hello" },
        { "hello", "/", "hello" },
        { "hello", "。", "hello" },
        { "hello", "@", "hello" },
        { "hello", "«", "hello" },
        { "hello", "", "hello" },
        { "hello", std::nullopt, "hello" },
        { "hello", " \"", "hello" },
        { "hello", "a\"", " hello" },
        { "hello", "\"", "hello" },
        { "hello", "('", "hello" },
        { "hello", "”", " hello" },
        { "hello", "’", " hello" },
        { "hello", "x.", " hello" },
        { "42 apples", "x:", " 42 apples" },
        { "Émile", "à", " Émile" },
        { ", then", "word", ", then" },
        { ".", "word", "." },
        { " leading", "word", " leading" },
        { "", "word", "" },
        { "hello", "\n", "hello" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " after " + c.before.value_or("<unknown>"));
        EXPECT_EQ(TakeSession::spaced(c.text, c.before), c.expected);
    }
    // The sizes are pinned, so a character added to or taken from either set fails here until the
    // rows above are looked at again.
    EXPECT_EQ(TakeSession::opening().size(), 12u);
    EXPECT_EQ(TakeSession::joining().size(), 13u);
}

TEST(TakeLandingRulesTest, lineBreaksCodeAppsAndFocus)
{
    struct Lines {
        const char* text;
        bool rewritten;
        bool code;
        bool keeps;
    };
    // Line breaks survive only when three things hold: the text was rewritten, it has a break, and
    // the app is not one for code. The first three rows change one condition at a time. The
    // Unicode line separator and the next-line character count as breaks, a tab does not.
    const Lines lines[] = {
        { "Dear Tom,\n\nSee you.", true, false, true },
        { "Dear Tom,\n\nSee you.", false, false, false },
        { "Dear Tom,\n\nSee you.", true, true, false },
        { "one line", true, false, false },
        { "a\r\nb", true, false, true },
        { "a\u2028b", true, false, true },
        { "a\u0085b", true, false, true },
        { "a\tb", true, false, false },
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TakeSession::keepsLines(c.text, c.rewritten, c.code), c.keeps);
    }

    for (const char* id : { "com.apple.Terminal", "com.googlecode.iterm2", "com.microsoft.VSCode",
             "com.jetbrains.intellij", "dev.zed.Zed-Preview", "com.apple.dt.Xcode" })
        EXPECT_TRUE(TakeSession::writesCode(std::string(id))) << id;
    // The last id contains a known maker's name under another prefix, which is not enough to count
    // as a code app.
    for (const char* id : { "com.example.scribe", "com.apple.TextEdit", "org.jetbrains.fake" })
        EXPECT_FALSE(TakeSession::writesCode(std::string(id))) << id;
    // An app without an id is treated as one that does not write code.
    EXPECT_FALSE(TakeSession::writesCode(std::nullopt));
    EXPECT_EQ(TakeSession::codeApps().size(), 14u);

    // Two windows of the same process: the first number is the process, the second tells the
    // elements apart.
    platform::AXElement w1 { 700, 1 }, w2 { 700, 2 };
    using Focus = std::optional<FocusTarget>;
    struct Move {
        const char* name;
        Focus from, to;
        bool types;
    };
    // A focus unknown as a whole, at either end, does not stop the typing. Once both are known, a
    // different process or window does, and so does a window known at one end only. Titles are
    // compared last: a missing one passes, and so does one that only gained the mark for unsaved
    // changes.
    const Move moves[] = {
        { "unknown at the start", std::nullopt, FocusTarget { 700, w1, "Notes" }, true },
        { "unknown at the end", FocusTarget { 700, w1, "Notes" }, std::nullopt, true },
        { "another app", FocusTarget { 700, w1, "Notes" }, FocusTarget { 701, w1, "Notes" }, false },
        { "another window", FocusTarget { 700, w1, "Notes" }, FocusTarget { 700, w2, "Notes" }, false },
        { "a window unknown", FocusTarget { 700, std::nullopt, "Notes" }, FocusTarget { 700, w2, "Other" }, false },
        { "a title missing", FocusTarget { 700, w1, std::nullopt }, FocusTarget { 700, w1, "Other" }, true },
        { "an unsaved mark", FocusTarget { 700, w1, "Notes.txt" }, FocusTarget { 700, w1, "Notes.txt — Edited" }, true },
        { "another title", FocusTarget { 700, w1, "Notes.txt" }, FocusTarget { 700, w1, "Plan.txt" }, false },
    };
    for (const auto& c : moves) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakeSession::shouldType(c.from, c.to), c.types);
    }
}

TEST(TakeLandingRulesTest, deliveryTextsEarlierLinesAndAsSpokenPrefixes)
{
    struct Case {
        Delivery delivery;
        std::optional<State> pill;
        std::optional<State> earlierStill;
        std::optional<State> earlierGone;
    };
    // The flag in a delivery says whether the take was copied. A copied take whose text has since
    // left the clipboard must not promise ⌘V any more, so its earlier line turns from ready to
    // failed. For a take that was not copied, both earlier lines are the same.
    const Case cases[] = {
        { Delivery::typed(), std::nullopt, std::nullopt, std::nullopt },
        { Delivery::blocked("1Password", true), State::ready("1Password is blocking typing · copied, ⌘V"),
            State::ready("Earlier take: 1Password is blocking typing · copied, ⌘V"),
            State::failed("Earlier take: 1Password is blocking typing · nothing typed") },
        { Delivery::focusMoved(true), State::ready("Focus moved · copied, ⌘V"),
            State::ready("Earlier take: Focus moved · copied, ⌘V"),
            State::failed("Earlier take: Focus moved · nothing typed") },
        { Delivery::focusMoved(false), State::failed("Focus moved · nothing typed"),
            State::failed("Earlier take: Focus moved · nothing typed"),
            State::failed("Earlier take: Focus moved · nothing typed") },
        { Delivery::failed(true), State::ready("Couldn’t type · copied, ⌘V"), State::ready("Earlier take: Couldn’t type · copied, ⌘V"),
            State::failed("Earlier take: Couldn’t type · nothing typed") },
        { Delivery::notEditable(false), State::failed("No text field · nothing typed"),
            State::failed("Earlier take: No text field · nothing typed"),
            State::failed("Earlier take: No text field · nothing typed") },
        { Delivery::noAccess(true), State::ready("Accessibility is off for Velmot · copied, ⌘V"),
            State::ready("Earlier take: Accessibility is off for Velmot · copied, ⌘V"),
            State::failed("Earlier take: Accessibility is off for Velmot · nothing typed") },
        { Delivery::interrupted(true), State::ready("Take interrupted · copied, ⌘V"),
            State::ready("Earlier take: Take interrupted · copied, ⌘V"),
            State::failed("Earlier take: Take interrupted · nothing typed") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delivery.reason().value_or("typed"));
        EXPECT_EQ(c.delivery.pill(), c.pill);
        EXPECT_EQ(TakeSession::earlierLine(c.delivery, true), c.earlierStill);
        EXPECT_EQ(TakeSession::earlierLine(c.delivery, false), c.earlierGone);
    }

    // The reason for the fallback is shown only when the text got somewhere. Typed and copied
    // takes each have their own opening words; a blocked take without a copy gives nothing, and
    // neither does a take with no fallback.
    auto timedOut = RephraseFallback::timedOut();
    auto reason = timedOut.reason();
    EXPECT_EQ(TakeSession::asSpoken(timedOut, Delivery::typed()), "Typed as spoken · " + reason);
    EXPECT_EQ(TakeSession::asSpoken(timedOut, Delivery::blocked("X", true)), "Copied as spoken · " + reason);
    EXPECT_EQ(TakeSession::asSpoken(timedOut, Delivery::blocked("X", false)), std::nullopt);
    EXPECT_EQ(TakeSession::asSpoken(std::nullopt, Delivery::typed()), std::nullopt);

    // These are only the causes. The scenarios below check the full log lines, which add what
    // became of the transcript.
    EXPECT_EQ(Obstacle::noAccess().log(), "Accessibility is off for Velmot, so no key event can be posted");
    EXPECT_EQ(Obstacle::focusMoved().log(), "focus moved since the key went down");
    EXPECT_EQ(Obstacle::notEditable().log(), "no text field has focus");
    EXPECT_EQ(Obstacle::secureInput("Keys").log(), "secure input is on (Keys)");
}

TEST(TakeLandingRulesTest, theFirstObstacleThatAppliesWins)
{
    using E = FocusTarget::Editability;
    // The secure input's holder as plain text: a table of optional strings trips gcc's
    // maybe-uninitialized analysis.
    struct Case {
        const char* name;
        bool canPost;
        const char* secureHolder;
        bool sameFocus;
        bool checksEditability;
        E editability;
        std::optional<Obstacle> expected;
    };
    // Rows with two obstacles at once fix the order: missing access comes before secure input,
    // secure input before a moved focus, and a moved focus before a field that cannot be edited.
    // Only a definite "not editable" blocks; unknown passes.
    const Case cases[] = {
        { "nothing in the way", true, nullptr, true, true, E::unknown, std::nullopt },
        { "no access and secure input", false, "Keys", true, true, E::editable, Obstacle::noAccess() },
        { "secure input and focus moved", true, "Keys", false, true, E::notEditable, Obstacle::secureInput("Keys") },
        { "focus moved and not editable", true, nullptr, false, true, E::notEditable, Obstacle::focusMoved() },
        { "not editable", true, nullptr, true, true, E::notEditable, Obstacle::notEditable() },
        { "not editable but unchecked (paste into Electron)", true, nullptr, true, false, E::notEditable, std::nullopt },
        { "unknown editability passes", true, nullptr, true, true, E::unknown, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null pointer becomes an empty optional here, meaning that no application holds
        // secure input.
        TakeSession::Hurdles hurdles { c.canPost,
            c.secureHolder ? std::optional<std::string>(c.secureHolder) : std::nullopt, c.sameFocus,
            c.checksEditability, c.editability };
        EXPECT_EQ(TakeSession::obstacle(hurdles), c.expected);
    }
}

TEST(TakeLandingRulesTest, theLastTypedTailStandsInOnlyForTheSameUntouchedWindow)
{
    platform::AXElement w1 { 700, 1 }, w2 { 700, 2 };
    // The last take ended in "ok", was typed at uptime 1000, and the count of other inputs then
    // stood at 7. Each row below changes one of these conditions.
    TakeSession::Typed last { FocusTarget { 700, w1, "Notes.txt" }, "ok", 1000, 7 };
    using Focus = std::optional<FocusTarget>;
    struct Case {
        const char* name;
        Focus now;
        double uptime;
        uint32_t inputs;
        std::optional<std::string> expected;
    };
    // The limit of 120 s is exclusive: at 1100 the tail is 100 s old and still serves, at 1120 it
    // is exactly 120 s old and no longer does. One more input, 8 instead of 7, is enough to drop
    // it, since the caret may have moved.
    const Case cases[] = {
        { "the same window soon after", FocusTarget { 700, w1, "Notes.txt" }, 1100, 7, "ok" },
        { "an unsaved mark since", FocusTarget { 700, w1, "Notes.txt — Edited" }, 1100, 7, "ok" },
        { "a title unknown now", FocusTarget { 700, w1, std::nullopt }, 1100, 7, "ok" },
        { "120 s later", FocusTarget { 700, w1, "Notes.txt" }, 1120, 7, std::nullopt },
        { "someone typed or clicked", FocusTarget { 700, w1, "Notes.txt" }, 1100, 8, std::nullopt },
        { "another app", FocusTarget { 701, w1, "Notes.txt" }, 1100, 7, std::nullopt },
        { "another window", FocusTarget { 700, w2, "Notes.txt" }, 1100, 7, std::nullopt },
        { "no window now", FocusTarget { 700, std::nullopt, "Notes.txt" }, 1100, 7, std::nullopt },
        { "another title", FocusTarget { 700, w1, "Plan.txt" }, 1100, 7, std::nullopt },
        { "no focus now", std::nullopt, 1100, 7, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakeSession::typedBefore(last, c.now, c.uptime, c.inputs), c.expected);
    }
    EXPECT_EQ(TakeSession::typedBefore(std::nullopt, FocusTarget { 700, w1, "Notes.txt" }, 1100, 7), std::nullopt);
    // The tip needs the first condition and is held back by the second, so a tip already shown is
    // not shown again.
    EXPECT_TRUE(TakeSession::showsPasteTip(true, false));
    EXPECT_FALSE(TakeSession::showsPasteTip(true, true));
    EXPECT_FALSE(TakeSession::showsPasteTip(false, false));
}

TEST(TakeLandingRulesTest, theKeyWaitEndsWithTheFlagStickyKeysOrFiveSecondsWithoutARecording)
{
    using Check = TakeSession::KeyWait::Check;
    constexpr uint64_t fn = ModifierFlag::fn;
    {
        // The wait starts at 100. At 104.95 it goes on, although Shift is down as well, because
        // only the hotkey's own flag is looked at; at 105 the five seconds are full and it ends.
        TakeSession::KeyWait wait(100);
        EXPECT_TRUE(wait.keepWaiting({ fn, fn, false, false, 100 }));
        EXPECT_TRUE(wait.keepWaiting({ fn | ModifierFlag::shift, fn, false, false, 104.95 }));
        EXPECT_FALSE(wait.keepWaiting({ fn, fn, false, false, 105 })) << "five seconds without a recording";
    }
    {
        TakeSession::KeyWait wait(100);
        EXPECT_FALSE(wait.keepWaiting({ 0, fn, false, false, 100 })) << "the key is up";
        // Sticky Keys ends the wait even though the flag is set and a take is recording, since a
        // latched modifier may stay set with no finger on it.
        TakeSession::KeyWait sticky(100);
        EXPECT_FALSE(sticky.keepWaiting({ fn, fn, true, true, 100 })) << "Sticky Keys on";
    }
    {
        // Each check that sees a recording moves the start of the five seconds. The last one here
        // is at 200, so 204.9 is still within the limit and 205.1 is past it, however long ago the
        // wait began.
        TakeSession::KeyWait wait(100);
        EXPECT_TRUE(wait.keepWaiting({ fn, fn, false, true, 100 }));
        EXPECT_TRUE(wait.keepWaiting({ fn, fn, false, true, 200 })) << "no limit while a newer take records";
        EXPECT_TRUE(wait.keepWaiting({ fn, fn, false, false, 204.9 })) << "counted from the last recording seen";
        EXPECT_FALSE(wait.keepWaiting(Check { fn, fn, false, false, 205.1 }));
    }
}

// --- Scenarios on virtual time ------------------------------------------------------------------------

class TakeLandingTest : public test::TakeFixture {
protected:
    static constexpr platform::Pid kScribe = SimEnvironment::kScribePid;

    std::string typed() { return env.apps().text(kScribe); }
    std::string clipboard() { return env.pasteboards().generalBoard().string("public.utf8-plain-text").value_or(""); }
    const State& pill() { return overlay.model().state.get(); }
    // Every tip the pill shows, in order.
    platform::Subscription watchTips(std::vector<std::string>& tips)
    {
        // The model may report several changes while one tip stands, so a tip equal to the last
        // one noted is skipped. The list is held by reference and must outlive the returned
        // subscription.
        return overlay.model().onChange([this, &tips] {
            const auto& state = overlay.model().state.get();
            if (state.kind == State::Kind::tip && (tips.empty() || tips.back() != state.text))
                tips.push_back(state.text);
        });
    }

    // One spoken take of 2 s, released and landed.
    void say(std::string text, double landFor = 0.5)
    {
        // Each call replaces the script, so the take gets this text whatever earlier takes used
        // up.
        engine->script({ { std::move(text) } });
        take(2);
        env.advance(platform::Seconds(landFor));
    }

    // Adds an application with one window and a default focused element, and brings it to the
    // front. The process numbers used by the tests differ from the text editor's, so both
    // applications stand side by side.
    void addApp(platform::Pid pid, std::string bundleId, std::string name, bool dropsTyping = false)
    {
        SimApp app(pid, std::move(bundleId), std::move(name));
        app.dropsTyping = dropsTyping;
        app.windows = { SimWindow { 1, "Window" } };
        app.focusedWindow = 1;
        app.focused = SimElement {};
        env.apps().add(app);
        env.apps().frontmost(pid);
    }
};

// The text has 49 units, which makes chunks of 20, 20 and 9 and so three key-down events. The
// first chunk ends after the space that follows "fox".
TEST_F(TakeLandingTest, typingGoesOutInChunksOfTwentyUnitsWithNoClipboard)
{
    auto before = env.pasteboards().generalBoard().changeCount();
    say("the quick brown fox jumps over the lazy dog again");
    EXPECT_EQ(typed(), "The quick brown fox jumps over the lazy dog again");
    std::vector<std::u16string> chunks;
    for (const auto& event : env.keyboard().posted())
        if (event.type == platform::EventType::keyDown)
            chunks.push_back(event.text);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], u"The quick brown fox ");
    EXPECT_EQ(env.pasteboards().generalBoard().changeCount(), before);
    // Only the last two characters are kept, enough for the next take to decide whether it needs a
    // space.
    EXPECT_EQ(session->lastTyped()->tail, "in");
    EXPECT_EQ(session->injector().posted(), 3u);
    EXPECT_EQ(session->othersInputs(), 0u) << "our own key-downs are not others' input";
}

// The take was not rewritten, so its line break becomes a space, while the bell character
// disappears without leaving one.
TEST_F(TakeLandingTest, controlCharactersAreDroppedAndLineBreaksFlattened)
{
    say("first line\nsecond\x07 line");
    EXPECT_EQ(typed(), "First line second line");
}

TEST_F(TakeLandingTest, eachObstacleCopiesTheTakeAndSaysSoInTheLog)
{
    // Each row arranges its obstacle while the take is being held, so the session starts in good
    // order and meets the obstacle only when it comes to deliver.
    struct Case {
        const char* name;
        std::function<void(SimEnvironment&)> arrange;
        Delivery delivery;
        TakeOutcome outcome;
        std::string log;
    };
    const Case cases[] = {
        { "no access", [](SimEnvironment& env) { env.permissions().setPostEvents(false); }, Delivery::noAccess(true),
            TakeOutcome::copiedFailed(),
            "  Accessibility is off for Velmot, so no key event can be posted — nothing typed; the transcript is on the "
            "clipboard" },
        { "focus moved",
            [](SimEnvironment& env) {
                // The other application has an editable field of its own. Only the change of focus
                // since the key went down keeps the text out of it.
                SimApp other(900, "com.example.other", "Other");
                other.windows = { SimWindow { 1, "Elsewhere" } };
                other.focusedWindow = 1;
                other.focused = SimElement {};
                env.apps().add(other);
                env.apps().frontmost(900);
            },
            Delivery::focusMoved(true), TakeOutcome::copiedFocusMoved(),
            "  focus moved since the key went down — nothing typed; the transcript is on the clipboard" },
        { "not editable",
            [](SimEnvironment& env) {
                // A focused element that is plainly no text field: a button whose value cannot be
                // set.
                SimElement button;
                button.role = "AXButton";
                button.valueSettable = false;
                env.apps().focusElement(SimEnvironment::kScribePid, button);
            },
            Delivery::notEditable(true), TakeOutcome::copiedNotEditable(),
            "  no text field has focus — nothing typed; the transcript is on the clipboard" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->script({ { "keep this safe" } });
        session->begin(monitor);
        env.advance(2s);
        // This has to come after begin, which notes the focus that the landing is compared with.
        // Arranged earlier, the other application would simply be the place where the take
        // belongs.
        c.arrange(env);
        session->finish();
        env.advance(0.5s);
        EXPECT_EQ(typed(), "");
        EXPECT_EQ(clipboard(), "Keep this safe");
        EXPECT_EQ(LastTake::outcome(), c.outcome);
        EXPECT_THAT(stamped, Contains(c.log));
        EXPECT_EQ(pill(), *c.delivery.pill()) << pill().text;
        // Put the fixture back for the next row.
        env.permissions().setPostEvents(std::nullopt);
        // Each of the three obstacles is undone after each row, whichever of them was arranged, so
        // rows do not build on one another.
        env.apps().frontmost(kScribe);
        env.apps().focusElement(kScribe, SimElement {});
        env.advance(5s);
    }
}

TEST_F(TakeLandingTest, secureInputRaisesItsProblemUntilALaterDeliveryFindsItGone)
{
    // The holder of secure input is known by its process number only. The application has to be
    // present for its name to appear in the pill and in the problem.
    SimApp keys(800, "com.example.keys", "Keys");
    env.apps().add(keys);
    env.apps().frontmost(kScribe);
    env.session().setSecureInput(800);
    say("my secret words");
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedBlocked("Keys"));
    ASSERT_EQ(health.problems.size(), 1u);
    EXPECT_EQ(health.problems[0].id, "take.secureInput");
    EXPECT_EQ(health.problems[0].text, "Keys is blocking typing");
    EXPECT_EQ(pill(), State::ready("Keys is blocking typing · copied, ⌘V"));
    EXPECT_THAT(stamped, Contains("  secure input is on (Keys) — nothing typed; the transcript is on the clipboard"));

    // The problem is checked again only after another take, because it is the next delivery that
    // notices secure input has ended.
    env.session().setSecureInput(std::nullopt);
    env.advance(5s);
    say("now it works");
    EXPECT_EQ(typed(), "Now it works");
    EXPECT_TRUE(health.problems.empty());
}

// Both obstacles stand, and missing access is looked at first. The delivery therefore does not
// report secure input, and the health record stays empty.
TEST_F(TakeLandingTest, noAccessWithSecureInputIsNoAccessAndRaisesNothing)
{
    env.session().setSecureInput(800);
    env.permissions().setPostEvents(false);
    say("both at once");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFailed());
    EXPECT_EQ(pill(), State::ready("Accessibility is off for Velmot · copied, ⌘V"));
    EXPECT_TRUE(health.problems.empty());
}

TEST_F(TakeLandingTest, aTypingFailureCopiesAndACopyThatFailsToSaysNothingTyped)
{
    // Posting keys fails from here to the end of the test, so the second take below fails at
    // typing too and then also loses its copy.
    env.keyboard().failPostsFrom(1);
    say("lost keys");
    EXPECT_THAT(stamped, Contains("  typing failed — the transcript is on the clipboard"));
    EXPECT_EQ(pill(), State::ready("Couldn’t type · copied, ⌘V"));
    EXPECT_EQ(clipboard(), "Lost keys");

    env.advance(5s);
    // With the clipboard refusing writes as well, the pill has to change from ready to failed:
    // there is nothing left to paste.
    env.pasteboards().generalBoard().faults().failAlways(platform::sim::SimPasteboard::Op::write, -1);
    say("lost again");
    EXPECT_THAT(stamped, Contains("  typing failed — copying it failed too"));
    EXPECT_EQ(pill(), State::failed("Couldn’t type · nothing typed"));
}

// A take follows the keyboard in and out of the agent's own window: into its field while the window
// has the keyboard, into the app in front once the person went to another program (as the display
// says when a take begins or lands, too), into the field again once back. A field that does not
// take the text (gone from view) is a failed delivery, with the copy, never "typed".
TEST_F(TakeLandingTest, aTakeFollowsTheKeyboardInAndOutOfTheAgentsOwnWindow)
{
    std::string field = "over and out";
    bool takes = true;
    // The window answers through these two callbacks: the text is read from the local string and
    // written back to it. While takes is false the write is refused and reports so.
    platform::WindowFacts facts { .visible = true,
        .focusedText = [&]() -> std::optional<std::string> { return field; },
        .setFocusedText =
            [&](const std::string& text, platform::Range) {
                if (takes)
                    field = text;
                return takes;
            } };
    // The facts stay in use as long as the registration lasts, so they are declared before it and
    // destroyed after it.
    auto registration = env.application().registerWindow(facts);
    env.application().activate(true);
    env.application().makeKeyWindow(facts);
    ASSERT_EQ(env.apps().frontmostPid(), env.process().pid());

    say("into the field");
    EXPECT_EQ(field, "over and out Into the field");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());

    // The window stays visible and registered here. It only loses the keyboard, and that alone
    // sends the next take to the application in front.
    env.application().keyboardLeft();
    EXPECT_EQ(env.apps().frontmostPid(), kScribe);
    env.advance(5s);
    say("into the app in front");
    EXPECT_EQ(typed(), "Into the app in front");
    EXPECT_EQ(field, "over and out Into the field");

    env.application().makeKeyWindow(facts);
    EXPECT_EQ(env.apps().frontmostPid(), env.process().pid());
    env.advance(5s);
    say("back in the field");
    EXPECT_EQ(field, "over and out Into the field Back in the field");

    // The keyboard went on to another program while that program held it (a window switcher's
    // grab): nothing told the app, but the display says so as the next take begins, and the take
    // goes to the app in front. One that began in the field and lands after it went is no typing
    // into the field: the focus moved.
    bool left = true;
    // The probe reads the variable at each call, so the test can let the keyboard leave or return
    // at any moment without telling the application.
    env.application().setKeyboardProbe([&] { return left; });
    env.advance(5s);
    say("after the switcher");
    EXPECT_EQ(typed(), "Into the app in front After the switcher");
    EXPECT_EQ(field, "over and out Into the field Back in the field");
    left = false;
    env.application().makeKeyWindow(facts);
    env.advance(5s);
    engine->script({ { "half way" } });
    session->begin(monitor);
    env.advance(2s);
    // The take began with the field in focus, and the keyboard leaves just before the release. The
    // landing asks the probe, finds another focus than at the start and copies the text instead of
    // typing it in either place.
    left = true;
    session->finish();
    env.advance(0.5s);
    EXPECT_EQ(field, "over and out Into the field Back in the field");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFocusMoved());
    EXPECT_EQ(clipboard(), "Half way");
    EXPECT_EQ(env.apps().frontmostPid(), kScribe);
    // The probe has to say that the keyboard is back before the window is made key, or the next
    // take would again be sent away from the field.
    left = false;
    env.application().makeKeyWindow(facts);
    env.advance(5s);

    // The window still has the keyboard but now refuses the text, so this take gets as far as
    // typing and fails there.
    takes = false;
    env.advance(5s);
    say("nowhere");
    EXPECT_EQ(field, "over and out Into the field Back in the field");
    EXPECT_THAT(stamped, Contains("  typing failed — the transcript is on the clipboard"));
    EXPECT_EQ(pill(), State::ready("Couldn’t type · copied, ⌘V"));
    EXPECT_EQ(clipboard(), "Nowhere");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFailed());
}

// The agent comes forward for an alert of its own with no window open (Check for Updates…): once
// it is answered, the app in front before takes the next takes, not the agent with nothing of its
// own to type into. So too once its last window goes; while another of its windows stands, the
// agent keeps the keyboard there.
TEST_F(TakeLandingTest, theAppInFrontBeforeTakesTheTakesOnceTheAgentsLastWindowGoes)
{
    auto& application = env.application();
    say("before the alert");
    ASSERT_EQ(typed(), "Before the alert");

    application.activate(true);
    std::optional<platform::Pid> whileItStood;
    // The presenter runs while the alert stands, which is the only moment to see that the agent
    // itself is in front. It answers at once with the first button.
    application.setAlertPresenter([&](const platform::AlertSpec&) {
        whileItStood = env.apps().frontmostPid();
        return 0;
    });
    application.runModalAlert({ "Velmot could not check for updates.", "", { "OK" } });
    EXPECT_EQ(whileItStood, env.process().pid());
    EXPECT_EQ(env.apps().frontmostPid(), kScribe);
    for (const char* said : { "after the alert", "and again" }) {
        env.advance(5s);
        say(said);
    }
    EXPECT_EQ(typed(), "Before the alert After the alert And again");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());

    std::string field = "over and out";
    // Makes window facts that share one text, so a take into either window shows up in the same
    // string.
    auto window = [&field] {
        return platform::WindowFacts { .visible = true,
            .focusedText = [&field]() -> std::optional<std::string> { return field; },
            .setFocusedText =
                [&field](const std::string& text, platform::Range) {
                    field = text;
                    return true;
                } };
    };
    auto settings = window(), dialog = window();
    auto settingsShown = application.registerWindow(settings);
    application.activate(true);
    application.makeKeyWindow(settings);
    auto dialogShown = application.registerWindow(dialog);
    application.makeKeyWindow(dialog);
    // Dropping the registration stands for closing the dialog. The window that was key before it
    // has to take the keyboard back.
    dialogShown = {};
    EXPECT_EQ(env.apps().frontmostPid(), env.process().pid()) << "the settings window still stands";
    EXPECT_EQ(application.keyWindow(), &settings);
    application.alertAnswers({ 0 });
    application.runModalAlert({ "Velmot is up to date.", "", { "OK" } });
    EXPECT_EQ(env.apps().frontmostPid(), env.process().pid()) << "an alert over the settings window";
    env.advance(5s);
    say("in the field");
    EXPECT_EQ(field, "over and out In the field");

    // The last window is hidden and its registration dropped. With none left, the application that
    // was in front before has to come forward again.
    settings.visible = false;
    settingsShown = {};
    EXPECT_EQ(env.apps().frontmostPid(), kScribe);
    env.advance(5s);
    say("once it went");
    EXPECT_EQ(typed(), "Before the alert After the alert And again Once it went");
    EXPECT_EQ(field, "over and out In the field");
}

// In each row the text is neither typed nor copied. The outcome must then be empty, since either a
// copied or a typed one would claim something that did not happen.
TEST_F(TakeLandingTest, aCopyThatFailedIsNeverNamedAsACopy)
{
    struct Case {
        const char* name;
        std::function<void(SimEnvironment&)> arrange;
        bool interrupt;
    };
    const Case cases[] = {
        { "typing failed", [](SimEnvironment& env) { env.keyboard().failPostsFrom(1); }, false },
        { "no access", [](SimEnvironment& env) { env.permissions().setPostEvents(false); }, false },
        { "secure input", [](SimEnvironment& env) { env.session().setSecureInput(800); }, false },
        { "interrupted", [](SimEnvironment&) { }, true },
    };
    SimApp keys(800, "com.example.keys", "Keys");
    env.apps().add(keys);
    env.apps().frontmost(kScribe);
    // Set once before the loop and kept for all rows, so no row can fall back on the clipboard.
    env.pasteboards().generalBoard().faults().failAlways(platform::sim::SimPasteboard::Op::write, -1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A typed outcome is put in first, so that an empty one at the end proves the take cleared
        // it.
        LastTake::outcome() = TakeOutcome::typed();
        engine->script({ { "not on the clipboard" } });
        session->begin(monitor);
        env.advance(2s);
        c.arrange(env);
        if (c.interrupt)
            session->interrupt(env.clock().uptime().count());
        session->finish();
        env.advance(0.5s);
        EXPECT_EQ(typed(), "");
        EXPECT_EQ(LastTake::outcome(), std::nullopt) << "the row reads \"Last transcript\"";
        env.keyboard().failPostsFrom(std::nullopt);
        env.permissions().setPostEvents(std::nullopt);
        env.session().setSecureInput(std::nullopt);
        env.advance(5s);
    }
}

// The browser drops typed keys, so the text can only have reached it by a paste. With the
// clipboard setting on, the copy also stays where it is afterwards.
TEST_F(TakeLandingTest, aTakeWithTheClipboardSettingPastesIntoAChromiumBrowserAndKeepsTheCopy)
{
    Config::set("clipboard", true);
    addApp(910, "com.google.Chrome", "Chrome", true);
    say("pasted whole");
    EXPECT_EQ(env.apps().text(910), "Pasted whole");
    EXPECT_EQ(clipboard(), "Pasted whole");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());
}

TEST_F(TakeLandingTest, theSecondTakeIsSpacedFromTheFirstWhenTheAppCannotTell)
{
    platform::AXElement field { kScribe, SimElement::kNode };
    // With this answer failing, the session cannot read what stands before the caret and has to
    // rely on the tail of its own last take.
    env.accessibility().answer(field, "AXSelectedTextRange", platform::failure(platform::AXError::failure));
    say("first");
    env.advance(10s);
    say("second");
    EXPECT_EQ(typed(), "First Second");

    env.advance(10s);
    // A click counts as somebody else's input. The caret may be anywhere after it, so the
    // remembered tail is not used and no space is added.
    env.keyboard().mouseDown(platform::sim::MouseButton::left);
    say("third");
    EXPECT_EQ(typed(), "First SecondThird") << "a click in between removes the space";

    // No input came in between this time. At more than 120 s, age alone makes the tail useless.
    env.advance(121s);
    say("fourth");
    EXPECT_EQ(typed(), "First SecondThirdFourth") << "too long ago";
}

TEST_F(TakeLandingTest, withNoAppInFrontTheTakeIsTypedFlatAndForgotten)
{
    say("first");
    // Checked before the second take, so that the empty value at the end shows something was
    // forgotten and not that nothing was ever kept.
    ASSERT_TRUE(session->lastTyped());
    env.apps().frontmost(std::nullopt);
    env.advance(5s);
    say("second");
    EXPECT_FALSE(session->lastTyped());
}

// The flag is stored in the user's defaults, so the tip is limited per user and not per
// application. The second browser here has another id and still gets no tip.
TEST_F(TakeLandingTest, thePasteTipIsShownOncePerUserForAnAppThatDropsTyping)
{
    addApp(920, "com.google.Chrome", "Chrome", true);
    say("hi", 0.5);
    EXPECT_FALSE(session->owedTip()) << "taken when the landing ends";
    env.advance(6s);
    EXPECT_THAT(stamped, Contains("  typed into Chrome key by key: showing the paste tip, once"));
    EXPECT_EQ(*env.defaults().get(TakeSession::kPasteShown).get<bool>(), true);

    addApp(921, "com.brave.Browser", "", true);
    // Cleared so that the check below sees only the lines of the second take, not the tip line of
    // the first.
    stamped.clear();
    say("again", 0.5);
    env.advance(6s);
    EXPECT_THAT(stamped, Not(Contains(HasSubstr("paste tip"))));
}

// The application is added with an empty name, and the tip has to put "This app" in its place
// instead of starting with a gap.
TEST_F(TakeLandingTest, anUnnamedAppIsThisApp)
{
    addApp(922, "com.brave.Browser", "", true);
    std::vector<std::string> tips;
    auto watch = watchTips(tips);
    say("hi", 0.5);
    env.advance(1s);
    EXPECT_THAT(tips, ElementsAre("This app may drop typed letters · to paste instead, see Settings › Dictation"));
}

// The key wait, driven by the keyboard's hardware flags.
class KeyWaitTest : public TakeLandingTest {
protected:
    void holdFn(bool down)
    {
        // Overrides the flags the hardware reports, apart from any key event. Releasing removes
        // the override instead of setting the flags to zero.
        env.keyboard().flagsOverride(platform::FlagsState::hidSystem,
            down ? std::optional<uint64_t>(ModifierFlag::fn) : std::nullopt);
    }
};

// The first look comes 4.5 s after the release, within the limit, and the second at 5.5 s, past
// it. The key stays down throughout, so only the limit can have let the take through.
TEST_F(KeyWaitTest, aKeyStillDownWithNothingRecordingHoldsTheTakeForFiveSeconds)
{
    holdFn(true);
    say("patience", 4.5);
    EXPECT_EQ(typed(), "");
    env.advance(1s);
    EXPECT_EQ(typed(), "Patience");
}

TEST_F(KeyWaitTest, aNewerTakeRecordingHoldsTheLandingWithoutLimit)
{
    holdFn(true);
    // Both answers are scripted at once, because say would replace the script while the first take
    // is still waiting.
    engine->script({ { "first" }, { "second" } });
    take(2);
    session->begin(monitor);
    // Twenty seconds is four times the limit. The first take still waits, because the second one
    // is recording all that time.
    env.advance(20s);
    EXPECT_EQ(typed(), "") << "the next take is being held";
    session->finish();
    // The recording has only just ended and the key is still reported down, so the five seconds
    // have begun anew and one second is not enough.
    env.advance(1s);
    EXPECT_EQ(typed(), "");
    holdFn(false);
    env.advance(0.06s);
    EXPECT_EQ(typed(), "First");
    EXPECT_FALSE(session->landedIn()) << "a stale take notes where it landed 0.25 s later";
    env.advance(0.5s);
    ASSERT_TRUE(session->landedIn());
    EXPECT_EQ(session->landedIn()->through, 2);
    EXPECT_EQ(typed(), "First Second");
}

TEST_F(KeyWaitTest, aTitleThatTheEarlierTakesTypingChangedIsNoFocusMove)
{
    // An editor may rename a document after its first words. The second take noted "Untitled" when
    // its key went down and lands in a window called "First", which must not count as another
    // document.
    env.apps().retitle(kScribe, SimEnvironment::kScribeWindow, "Untitled");
    holdFn(true);
    engine->script({ { "first" }, { "second" } });
    take(2);
    session->begin(monitor); // the second take's key goes down while the first waits
    env.advance(1s);
    holdFn(false);
    env.advance(0.06s);
    EXPECT_EQ(typed(), "First");
    // The editor names the document after its first words.
    env.apps().retitle(kScribe, SimEnvironment::kScribeWindow, "First");
    // The title changed before this wait, and the landing place is noted only some time after the
    // typing, so it is noted with the new title.
    env.advance(0.5s);
    ASSERT_TRUE(session->landedIn());
    EXPECT_EQ(session->landedIn()->target.title, "First");
    session->finish();
    env.advance(0.5s);
    EXPECT_EQ(typed(), "First Second");
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());

    // A take whose key went down after that landing compares against its own focus.
    env.apps().retitle(kScribe, SimEnvironment::kScribeWindow, "Elsewhere");
    FocusTarget own { kScribe, platform::AXElement { kScribe, SimEnvironment::kScribeWindow }, "Untitled" };
    // The landing stands in for the focus of takes up to number 2, whose keys went down before it
    // was noted. Take 3 began later and keeps its own title.
    EXPECT_EQ(session->baseline(own, 3)->title, "Untitled");
    EXPECT_EQ(session->baseline(own, 2)->title, "First");
    // Another window of the same application is not covered by the landing, so its own title
    // stays, even for take 2.
    FocusTarget otherWindow { kScribe, platform::AXElement { kScribe, 9 }, "Untitled" };
    EXPECT_EQ(session->baseline(otherWindow, 2)->title, "Untitled");
    EXPECT_EQ(session->baseline(std::nullopt, 2), std::nullopt);
}

TEST_F(KeyWaitTest, stickyKeysAndAGoneMonitorEndTheWaitAtOnce)
{
    holdFn(true);
    stickyKeys = true;
    // The monitor is told to read the setting now, so that the value is in place before the take
    // begins.
    monitor.readSticky(env.clock().uptime());
    say("sticky", 0.3);
    EXPECT_EQ(typed(), "Sticky");

    // This monitor has no Sticky Keys callback, so the wait cannot end for that reason. It is
    // destroyed after the release, and the text lands within 0.3 s although the key is still
    // reported down.
    auto gone = std::make_unique<HotkeyMonitor>(env.platform(), Hotkey::fn(), std::nullopt);
    engine->script({ { "gone" } });
    session->begin(*gone);
    env.advance(2s);
    session->finish();
    gone.reset();
    env.advance(0.3s);
    EXPECT_EQ(typed(), "Sticky Gone");
}

// A rewrite that answers at once with the text as the engine gives it.
class LandedRewriteTest : public TakeLandingTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because it creates the session whose rephraser is given the
        // engine here.
        TakeLandingTest::SetUp();
        session->rephraser().setEngine([this](const std::string& text, RephraseStyle, const RephraseModel&,
                                           const std::optional<AppleRephrase::Warm>&, double, std::stop_token) {
            return rewrite ? *rewrite : text;
        });
    }
    // Left empty, the engine returns its input unchanged; set, it returns this text, read afresh
    // at each rewrite.
    std::optional<std::string> rewrite;
};

// The rewrite contains a blank line, which typing would flatten, so the text is pasted. That uses
// the clipboard, and both the log and the tip have to say that its former contents are gone.
TEST_F(LandedRewriteTest, aRewrittenMultiLineTakeReplacesTheClipboardAndSaysSo)
{
    rewrite = "See you at the meeting.\n\nTom";
    std::vector<std::string> tips;
    auto watch = watchTips(tips);
    say("see you at the meeting Tom, as email", 1);
    EXPECT_EQ(typed(), "See you at the meeting.\n\nTom");
    EXPECT_THAT(stamped, Contains("  pasted with its line breaks; the clipboard could not be put back, and holds it now"));
    env.advance(5s);
    EXPECT_THAT(tips, Contains("As email · pasted, clipboard replaced"));
}

TEST_F(LandedRewriteTest, aRewriteThatFellBackTellsWhyAfterTyping)
{
    // An empty rewrite cannot replace the take, so the words are typed as spoken, without the
    // trigger, and the tip gives the reason.
    rewrite = "";
    std::vector<std::string> tips;
    auto watch = watchTips(tips);
    say("see you at the meeting, as email", 1);
    env.advance(5s);
    EXPECT_EQ(typed(), "See you at the meeting");
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_THAT(tips[0], HasSubstr("Typed as spoken · "));
}

// --- The live preview -------------------------------------------------------------------------------

// An engine that hears the same words in every pass, the preview's and the take's.
class Hearing : public Transcriber {
public:
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token) override
    {
        // The lock lets a test change the words while a preview pass may be running.
        std::lock_guard lock(mutex);
        ++passes;
        return words;
    }
    void hear(std::string text)
    {
        std::lock_guard lock(mutex);
        words = std::move(text);
    }
    // Guards the words and the count of passes below.
    std::mutex mutex;
    std::string words;
    int passes = 0;
};

class PreviewTest : public TakeLandingTest {
protected:
    PreviewTest()
    {
        // Set in the constructor because SetUp, which runs later, hands the options to the
        // session.
        options.wantPreview = true;
        options.phraseText = "over and out";
    }
    void SetUp() override
    {
        TakeLandingTest::SetUp();
        // Puts this engine in place of the scripted one, so the preview's passes do not use up
        // answers meant for the take.
        holder.replace(hearing, "scripted");
    }
    std::shared_ptr<Hearing> hearing = std::make_shared<Hearing>();
};

TEST_F(PreviewTest, theLiveTextIsCleanedAndTheStopPhraseFinishesOnlyAHandsFreeTake)
{
    hearing->hear("um so that's the plan, Over And Out!");
    session->begin(monitor);
    env.advance(2s);
    // The preview shows the stop phrase as it was heard, while the typed text at the end no longer
    // has it. The capitals and the exclamation mark do not keep the phrase from being found.
    EXPECT_TRUE(session->previewRunning());
    EXPECT_THAT(overlay.model().preview.get(), HasSubstr("So that's the plan, Over And Out!"));
    EXPECT_TRUE(capture.recording()) << "a held take ends with the key, not the phrase";

    session->enterHandsFree();
    env.advance(1.5s);
    EXPECT_FALSE(capture.recording());
    EXPECT_THAT(plain, Contains("stop phrase heard — finishing take"));
    EXPECT_FALSE(session->previewRunning());
    env.advance(1s);
    EXPECT_EQ(typed(), "So that's the plan");
}

// A long hypothesis (a model may answer a preview pass with megabytes) goes from the pass to the
// pill's cleaned line holding at most twice its text: the pass's own, handed on, and the cleaned one.
TEST_F(PreviewTest, aLongHypothesisIsShownHoldingAtMostTwiceItsText)
{
    if (!test::kHeapCounted)
        GTEST_SKIP() << "the heap is counted through the address sanitizer's allocation hooks";
    std::string words;
    // Grows the text to at least 2 MiB by whole sentences, so it exceeds that by less than one
    // sentence and ends in the words checked below.
    while (words.size() < (size_t { 2 } << 20))
        words += "um so the build failed again, and the tests ran for an hour. ";
    hearing->hear(words);
    // Allocations of all threads are counted, because the pass and the cleaning need not run on
    // the thread of the test.
    int64_t peak = test::peakHeapOf(
        [&] {
            session->begin(monitor);
            env.advance(2s);
        },
        test::HeapOf::everyThread);
    EXPECT_THAT(overlay.model().preview.get(), HasSubstr("for an hour."));
    EXPECT_GE(peak, static_cast<int64_t>(words.size())) << "the pass's hypothesis is held whole";
    // The limit is twice the text plus 512 KiB for everything else, so about 4.5 MiB for a text of
    // 2 MiB. A third full copy would go well beyond it.
    EXPECT_LE(peak, static_cast<int64_t>(2 * words.size() + (size_t { 512 } << 10)))
        << "peak " << peak << " bytes for a text of " << words.size() << " (" << double(peak) / double(words.size())
        << " times)";
}

TEST_F(PreviewTest, aPhraseNotAtTheEndOrCutShortFinishesNothing)
{
    // Three near misses: the whole phrase with more words after it, the phrase without its last
    // word, and the last word alone.
    for (const char* heard : { "over and out we go", "so that's the plan over and", "out" }) {
        SCOPED_TRACE(heard);
        hearing->hear(heard);
        session->begin(monitor);
        session->enterHandsFree();
        env.advance(3s);
        EXPECT_TRUE(capture.recording());
        session->finish();
        env.advance(6s);
    }
    EXPECT_THAT(plain, Not(Contains("stop phrase heard — finishing take")));
}

TEST_F(PreviewTest, withThePreviewOffGoingHandsFreeStillListensButShowsNothing)
{
    // The setting wins over the option that the fixture switched on. Going hands-free still starts
    // the passes, since the stop phrase could not be heard otherwise, but the pill gets no text.
    Config::set("preview", false);
    hearing->hear("thanks everyone over and out");
    session->begin(monitor);
    env.advance(2s);
    EXPECT_FALSE(session->previewRunning()) << "a held take without the preview starts none";
    session->enterHandsFree();
    env.advance(1.5s);
    EXPECT_EQ(overlay.model().preview.get(), "");
    EXPECT_FALSE(capture.recording());
    env.advance(1s);
    EXPECT_EQ(typed(), "Thanks everyone");
}

TEST_F(PreviewTest, aTriggerHeardInThePreviewWarmsTheRephraser)
{
    // The language model has to be available, or there would be nothing to warm. The style is then
    // taken from the trigger at the end of the live text, before the take is finished.
    env.languageModel().setAvailability(platform::LMAvailability::available);
    hearing->hear("see you at the meeting, as email");
    session->begin(monitor);
    ASSERT_TRUE(session->rephraser().settings()) << "rephrasing is on by default";
    EXPECT_FALSE(session->rephraser().warm());
    env.advance(1.5s);
    ASSERT_TRUE(session->rephraser().warm());
    EXPECT_EQ(session->rephraser().warm()->style, RephraseStyle::email);
    session->finish();
    env.advance(1s);
}

// --- Waiting for the model ------------------------------------------------------------------------------

TEST_F(TakeLandingTest, theDownloadFractionRisesEveryHalfSecondAndStaysBelowOne)
{
    auto model = *ModelRegistry::find("whisper-base.en");
    auto folder = *model.weightsURL();
    std::filesystem::create_directories(folder);
    // The fraction is read from the size of this unfinished file, which the test resizes to play
    // the progress of a download.
    auto partial = folder / "weights.bin.incomplete";
    auto size = static_cast<uintmax_t>(model.sizeMB) * 1'000'000;
    { std::ofstream(partial).put('x'); }
    engine->ready = false;
    holder.replace(engine, "whisper-base.en");
    // The answer takes 10 s, so the take stays open while the test moves the file through its
    // sizes.
    engine->script({ { "finally", false, 10 } });

    std::filesystem::resize_file(partial, size / 10);
    take(2);
    EXPECT_EQ(pill(), State::waitingForModel());
    EXPECT_TRUE(menu.takeState().transcribing);
    ASSERT_TRUE(overlay.model().downloaded.get());
    EXPECT_NEAR(*overlay.model().downloaded.get(), 0.1, 0.001);

    std::filesystem::resize_file(partial, size / 2);
    // The looks are half a second apart. After 0.4 s the old value still stands although the file
    // has grown, and the 0.1 s that follows completes the interval.
    env.advance(0.4s);
    EXPECT_NEAR(*overlay.model().downloaded.get(), 0.1, 0.001) << "the next look comes at 0.5 s";
    env.advance(0.1s);
    EXPECT_NEAR(*overlay.model().downloaded.get(), 0.5, 0.001);

    // The file is now twice the expected size, which would give 2.0. A file still marked
    // incomplete must not read as finished, so the value stops at 0.99.
    std::filesystem::resize_file(partial, size * 2);
    env.advance(0.5s);
    EXPECT_EQ(*overlay.model().downloaded.get(), 0.99) << "capped while a file is still partial";

    // Shrunk to a quarter on purpose: one more look would show 0.25, so the unchanged 0.99 proves
    // that no look was taken.
    std::filesystem::resize_file(partial, size / 4);
    engine->ready = true;
    env.advance(0.5s);
    EXPECT_EQ(*overlay.model().downloaded.get(), 0.99) << "the follower stopped once the model was ready";
    env.advance(10s);
    EXPECT_EQ(typed(), "Finally");
}

// An id outside the registry has no expected size to measure against, so the pill shows the wait
// without a fraction, and the take still lands once the engine answers.
TEST_F(TakeLandingTest, anUnknownModelWaitsWithoutAFraction)
{
    engine->ready = false;
    holder.replace(engine, "no-such-model");
    engine->script({ { "later", false, 3 } });
    take(2);
    EXPECT_EQ(pill(), State::waitingForModel());
    EXPECT_FALSE(overlay.model().downloaded.get());
    env.advance(4s);
    EXPECT_EQ(typed(), "Later");
}

// --- The capture dump -------------------------------------------------------------------------------------

class DumpTest : public TakeLandingTest {
protected:
    // The option has to be set before SetUp creates the session.
    DumpTest() { options.dumpWav = true; }
};

TEST_F(DumpTest, eachTakeReplacesTheDumpAndAFailedWriteOnlyLogs)
{
    auto url = TakeSession::dumpURL();
    EXPECT_EQ(url, env.home() / "Library/Caches/velmot/last-capture.wav");
    say("one");
    EXPECT_THAT(plain, Contains("  wrote " + url.string()));
    auto bytes = PrivateFile::read(url);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // A header of 44 bytes and two bytes for each of 32000 samples make 64044 bytes. The tolerance
    // of 1000 bytes is about 31 ms of sound.
    EXPECT_NEAR(static_cast<double>(bytes.size()), 44 + 2 * 32000, 1000) << "two seconds of 16-bit mono at 16 kHz";
    // The dump holds what a person said, so only the owner may read or write it.
    EXPECT_EQ(std::filesystem::status(url).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Writes in the dump's folder fail as on a full disk, and go on failing until the scope ends
    // with the test.
    platform::FaultPlan plan;
    plan.fail(url.parent_path(), platform::FileOp::write, ENOSPC);
    platform::FileFaults::Scope scope(plan);
    env.advance(5s);
    say("two");
    EXPECT_THAT(plain, Contains(HasSubstr("  wav write failed: ")));
    EXPECT_EQ(typed(), "One Two") << "the take goes on";
    // The earlier dump is still there byte for byte, so the failed write did not cut it short or
    // remove it.
    EXPECT_EQ(PrivateFile::read(url), bytes);
}

TEST_F(DumpTest, aNewSessionDeletesTheDumpOfAnEarlierRun)
{
    say("one");
    ASSERT_TRUE(std::filesystem::exists(TakeSession::dumpURL()));
    // The old session is destroyed before the new one is made. Nothing is spoken in between, so it
    // is the start of the new session that removes the file.
    session.reset();
    SetUp();
    EXPECT_FALSE(std::filesystem::exists(TakeSession::dumpURL()));
}

TEST_F(DumpTest, nothingIsDumpedOnceTheUninstallerBegan)
{
    // The flag belongs to the whole process. The destructor puts it back even when an assertion
    // leaves the test early, or later tests would write no state either.
    struct Stopped {
        Stopped() { platform::StateWrites::stopped.store(true); }
        ~Stopped() { platform::StateWrites::stopped.store(false); }
    } stopped;
    say("one");
    EXPECT_EQ(typed(), "One") << "the take itself lands";
    EXPECT_FALSE(std::filesystem::exists(TakeSession::dumpURL()));
    EXPECT_THAT(plain, Not(Contains(HasSubstr("  wrote "))));
}

// The counterpart of the dump tests, with the fixture's plain options: the same take leaves
// neither a file nor a line about one.
TEST_F(TakeLandingTest, withoutTheOptionNothingIsDumped)
{
    say("one");
    EXPECT_FALSE(std::filesystem::exists(TakeSession::dumpURL()));
    EXPECT_THAT(plain, Not(Contains(HasSubstr("  wrote "))));
}

} // namespace
} // namespace velmot
