/*
 * Holds TakeSession to its rules first, then to whole takes played on virtual time. The rule tests
 * feed tables of plain values to static functions such as classify, verdict and message, so limits
 * and wording are checked without a microphone. The scenarios script the transcriber and choose
 * the audio source, then drive a session through begin and finish, interrupt or abandon. Between
 * those calls env.advance moves the clock, which lets timers fire and transcriptions land. Results
 * are read from what the session leaves behind: the typed text, the posted stages, log lines,
 * health problems, the pill, the menu bar and the clipboard.
 */
#include "velmot/take/TakeSession.hpp"

#include "take/TakeFixture.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Failure = TakeSession::TakeFailure;
using Outcome = TakeSession::Outcome;
using State = TakeSession::State;

// --- The rules ------------------------------------------------------------------------------------

TEST(TakeSessionRulesTest, classifyTriesItsRowsInOrder)
{
    using Signal = AudioCapture::TakeSignal;
    const Signal speech { 100, 0.2f, 0, true };
    const Signal quiet { 100, 0.005f, 0, true };
    const Signal none {};
    // The third value is the seconds of zeros at the start of the audio. The limit is inclusive:
    // 0.3 s is a missing signal, while 0.29 s followed by a peak of 0.02 is still speech.
    const Signal zeros { 100, 0, 0.3, false };
    const Signal fewZeros { 100, 0.02f, 0.29, false };
    // A tally holds the seconds the key was held, the seconds of audio, the signal, and a flag
    // that is false while a headset is still connecting.
    struct Case {
        const char* name;
        TakeSession::Tally tally;
        Outcome expected;
    };
    // Many rows sit close to a limit. A hold of 0.9 s is kept at a peak of 0.02 but is a tap at
    // 0.009, and a hold of 1.0 s is no tap even when quiet. Quiet audio of 0.5 s still goes to the
    // model, marked false, while 0.75 s of it is silence. The order shows where two rules could
    // apply: a dead device held for 0.5 s is a tap before it is a failure, and missing buffers are
    // blamed on connecting before they count as noBuffers.
    const Case cases[] = {
        { "held 0.9 s with a peak of 0.02 and a signal", { 0.9, 0.9, { 100, 0.02f, 0, true }, true }, Outcome::transcribe(true) },
        { "held 0.9 s with a peak of 0.009", { 0.9, 0.9, { 100, 0.009f, 0, true }, true }, Outcome::tap() },
        { "a short hold of a dead device is a tap", { 0.5, 0, none, false }, Outcome::tap() },
        { "held 1.0 s exactly, quiet, 0.5 s of audio", { 1.0, 0.5, quiet, true }, Outcome::transcribe(false) },
        { "no buffers while a headset connects", { 3, 0, none, false }, Outcome::failed(Failure::connecting()) },
        { "no buffers", { 3, 0, none, true }, Outcome::failed(Failure::noBuffers()) },
        { "leading zeros of 0.3 s", { 3, 3, zeros, true }, Outcome::failed(Failure::noSignal()) },
        { "leading zeros of 0.29 s are speech", { 3, 3, fewZeros, true }, Outcome::transcribe(true) },
        { "silence of 0.75 s", { 2, 0.75, quiet, true }, Outcome::failed(Failure::silence(0.005f)) },
        { "speech", { 2, 2, speech, true }, Outcome::transcribe(true) },
        { "speech while connecting is still speech", { 2, 2, speech, false }, Outcome::transcribe(true) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakeSession::classify(c.tally), c.expected);
    }
}

// A borrowed Bluetooth input is still switching to its microphone for 2.5 s of uptime.
TEST(TakeSessionRulesTest, aBorrowedInputWarmsAtTheGrace)
{
    struct Case {
        const char* name;
        std::optional<double> borrowedAt;
        double now;
        bool warm;
    };
    // The grace ends inclusively: 102.49 - 100 = 2.49 s is still cold and 102.5 - 100 = 2.5 s is
    // warm. With nothing borrowed there is nothing to wait for, whatever the time.
    const Case cases[] = {
        { "nothing borrowed", std::nullopt, 100, true },
        { "just borrowed", 100, 100, false },
        { "a hair short of the grace", 100, 102.49, false },
        { "at the grace", 100, 102.5, true },
        { "long since", 100, 160, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakeSession::warm(c.borrowedAt, c.now), c.warm);
    }
}

TEST(TakeSessionRulesTest, deviceVerdictsAndHealthReports)
{
    using Verdict = AudioCapture::TakeVerdict;
    // The last two columns are the answers for a failure streak of 1 and of 2.
    struct Case {
        Outcome outcome;
        Verdict verdict;
        bool firstReports;
        bool secondReports;
    };
    // Only a missing signal or missing buffers condemn a device, and they are reported at the
    // first failure. Silence may just be a person who said nothing, so it stays inconclusive and
    // is reported from the second failure in a row. A headset that is still connecting is not
    // reported at either count.
    const Case cases[] = {
        { Outcome::tap(), Verdict::inconclusive, false, false },
        { Outcome::failed(Failure::noBuffers()), Verdict::dead, true, true },
        { Outcome::failed(Failure::noSignal()), Verdict::dead, true, true },
        { Outcome::failed(Failure::connecting()), Verdict::inconclusive, false, false },
        { Outcome::failed(Failure::silence(0.001f)), Verdict::inconclusive, false, true },
        { Outcome::transcribe(true), Verdict::worked, false, false },
        { Outcome::transcribe(false), Verdict::inconclusive, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.failure.described());
        EXPECT_EQ(TakeSession::verdict(c.outcome), c.verdict);
        // Only a failed outcome has a failure to report, so the report columns of the tap and
        // transcribe rows are not read.
        if (c.outcome.kind == Outcome::Kind::failed) {
            EXPECT_EQ(TakeSession::reportsToHealth(c.outcome.failure, 1), c.firstReports);
            EXPECT_EQ(TakeSession::reportsToHealth(c.outcome.failure, 2), c.secondReports);
        }
    }
}

TEST(TakeSessionRulesTest, failureTextsForEveryFailure)
{
    const std::string mic = "Studio Mic";
    const std::string access = "Microphone access is off for Velmot: System Settings › Privacy & Security › Microphone.";
    struct Case {
        Failure failure;
        bool granted;
        std::optional<std::string> standIn;
        std::string title, body, pill;
    };
    const Case cases[] = {
        { Failure::silence(0.004f), true, {}, "Velmot heard only silence",
            "Studio Mic picked up nothing but silence. Is the microphone on and unmuted?",
            "Only silence from Studio Mic · nothing typed" },
        { Failure::unstable("kept reconfiguring"), true, {}, "Velmot lost the microphone",
            "Studio Mic dropped out during the take. What it heard before that is still typed; say the rest again.",
            "Studio Mic dropped out" },
        { Failure::nothingRecognised(2), true, {}, "Velmot caught no words",
            "There was sound from Studio Mic, but nothing recognisable. Speak closer, or check the input level.",
            "No words recognised · nothing typed" },
        { Failure::transcriptionFailed("boom"), true, {}, "Velmot couldn’t transcribe that take",
            "The speech model stopped with an error. Try again; if it keeps happening, choose another model in Settings › Model.",
            "Couldn’t transcribe · nothing typed" },
        { Failure::captureFailed("HAL"), true, {}, "Velmot couldn’t open the microphone",
            "Studio Mic would not start. Check that it is connected, or choose another microphone in the Velmot menu.",
            "Couldn’t open Studio Mic · nothing typed" },
        { Failure::noBuffers(), true, {}, "Velmot heard nothing",
            "Studio Mic is sending no audio. Check that it is connected and switched on.", "No audio from Studio Mic · nothing typed" },
        { Failure::noBuffers(), false, {}, "Velmot heard nothing", access, "Microphone access is off · nothing typed" },
        { Failure::noBuffers(), true, "MacBook Microphone", "Velmot heard nothing",
            "Studio Mic is sending no audio. Check that it is connected and switched on. The next take uses MacBook Microphone.",
            "No audio from Studio Mic · nothing typed" },
        { Failure::noSignal(), true, {}, "Velmot heard nothing",
            "Studio Mic is sending no signal — a headset that is off, asleep or muted behind its dongle, or a muted input.",
            "No signal from Studio Mic · nothing typed" },
        { Failure::noSignal(), false, "MacBook Microphone", "Velmot heard nothing",
            access + " The next take uses MacBook Microphone.", "Microphone access is off · nothing typed" },
        { Failure::connecting(), true, {}, "Velmot heard nothing yet",
            "Studio Mic was still switching to its microphone. Hold the key a moment longer before you speak.",
            "Studio Mic is still connecting · nothing typed" },
        { Failure::silence(0.004f), false, "Other", "Velmot heard only silence",
            "Studio Mic picked up nothing but silence. Is the microphone on and unmuted?",
            "Only silence from Studio Mic · nothing typed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.described());
        auto text = TakeSession::message(c.failure, mic, c.granted, c.standIn);
        EXPECT_EQ(text.title, c.title);
        EXPECT_EQ(text.body, c.body);
        EXPECT_EQ(TakeSession::pillLine(c.failure, mic, c.granted), c.pill);
    }
    // The log form carries the failure's value when it has one, with the float printed short as
    // 0.004, and is the bare name otherwise.
    EXPECT_EQ(Failure::silence(0.004f).described(), "silence(peak: 0.004)");
    EXPECT_EQ(Failure::noBuffers().described(), "noBuffers");
}

TEST(TakeSessionRulesTest, liveResolveLetsTheCommandLineWinOnlyWhereItDiffered)
{
    // launch holds the settings the process started with, atLaunch what the settings file said at
    // that moment, and now what the file says today. Each field is decided by itself: preview was
    // false against true in the file, so the launch value stays, while overlay was true in both
    // and so follows the file to false.
    TakeSession::Live launch { false, false, "over and out", false, true, true };
    TakeSession::Live atLaunch { true, false, "over and out", false, true, true };
    TakeSession::Live now { true, true, std::nullopt, true, false, false };
    auto resolved = TakeSession::Live::resolve(launch, atLaunch, now);
    EXPECT_FALSE(resolved.preview) << "--no-preview differs from the file at launch and wins";
    EXPECT_TRUE(resolved.keepFillers);
    EXPECT_EQ(resolved.stopPhrase, std::nullopt);
    EXPECT_TRUE(resolved.clipboard);
    EXPECT_FALSE(resolved.overlay);
    EXPECT_FALSE(resolved.recall);

    // Two nils are equal; nil and a phrase differ; phrases compare as text.
    TakeSession::Live noPhrase = atLaunch;
    noPhrase.stopPhrase = std::nullopt;
    // Neither side had a phrase at launch, so nothing was overridden and the phrase now in the
    // file is taken.
    EXPECT_EQ(TakeSession::Live::resolve(noPhrase, noPhrase, atLaunch).stopPhrase, "over and out");
    EXPECT_EQ(TakeSession::Live::resolve(noPhrase, atLaunch, now).stopPhrase, std::nullopt);
    TakeSession::Live other = atLaunch;
    // A phrase that differs from the file's at launch counts as given on the command line, so it
    // survives the file dropping its own phrase later.
    other.stopPhrase = "done";
    EXPECT_EQ(TakeSession::Live::resolve(other, atLaunch, now).stopPhrase, "done");
}

TEST(TakeSessionRulesTest, stagesAndFlashTimesOfEveryState)
{
    struct Case {
        State state;
        std::optional<TakeStage> stage;
        std::optional<double> flash;
    };
    // Recording and hands-free share the listening stage, so latching a take brings no new stage.
    // The states with a flash time go away by themselves after that many seconds; the others stay
    // until another state replaces them.
    const Case cases[] = {
        { State::recording("Fn"), TakeStage::listening, {} },
        { State::handsFree("Fn", "over and out"), TakeStage::listening, {} },
        { State::rephrasing("Rephrasing…", true), TakeStage::transcribing, {} },
        { State::transcribing(), TakeStage::transcribing, {} },
        { State::waitingForModel(), TakeStage::waitingForModel, {} },
        { State::failed("x"), TakeStage::failed, 3.0 },
        { State::ready("x"), TakeStage::copied, 4.0 },
        { State::notice("x"), {}, 2.5 },
        { State::tip("x"), {}, 5.0 },
        { State::hidden(), {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        EXPECT_EQ(TakeSession::stage(c.state), c.stage);
        EXPECT_EQ(TakeSession::flashSeconds(c.state), c.flash);
        EXPECT_TRUE(TakeSession::showsInPill(c.state, true));
        // With the overlay setting off, the states that flash are exactly the ones still shown.
        // That keeps failures and notices visible while the listening and transcribing pills stay
        // away.
        EXPECT_EQ(TakeSession::showsInPill(c.state, false), c.flash.has_value());
    }
    // The scenarios below lean on this delay: a hold of 0.1 s ends inside it, and a wait of 0.2 s
    // is past it.
    EXPECT_EQ(TakeSession::pillDelay(), 0.12);
}

TEST(TakeSessionRulesTest, handsFreeHintAndMicCloses)
{
    LatchKey shift { "shift", ModifierFlag::shift };
    // The hint needs a latch key to name, and either of the two flags is enough to withhold it.
    EXPECT_EQ(TakeSession::handsFreeHint(shift, false, false), "tap Shift to go hands-free");
    EXPECT_EQ(TakeSession::handsFreeHint(shift, true, false), std::nullopt);
    EXPECT_EQ(TakeSession::handsFreeHint(shift, false, true), std::nullopt);
    EXPECT_EQ(TakeSession::handsFreeHint(std::nullopt, false, false), std::nullopt);

    using Mic = TakeSession::MicFacts;
    // Both tallies are holds of 0.5 s. The first brought no audio and the second a faint signal,
    // so a tap closes the microphone only for the first.
    TakeSession::Tally dead { 0.5, 0, {}, true };
    TakeSession::Tally live { 0.5, 0.5, { 10, 0.001f, 0, true }, true };
    EXPECT_TRUE(TakeSession::closesMic(Outcome::tap(), dead, Mic {}));
    EXPECT_FALSE(TakeSession::closesMic(Outcome::tap(), live, Mic {}));
    // A failed take closes the microphone even when audio arrived, unless the first of the facts
    // is set.
    EXPECT_TRUE(TakeSession::closesMic(Outcome::failed(Failure::silence(0)), live, Mic {}));
    EXPECT_FALSE(TakeSession::closesMic(Outcome::failed(Failure::noBuffers()), dead, Mic { true }))
        << "the mic check keeps its microphone";
    // This overload closes only when the second fact is set and none of the other three is; each
    // line below changes one fact from this row.
    EXPECT_TRUE(TakeSession::closesMic(true, Mic { false, true, false, false }));
    EXPECT_FALSE(TakeSession::closesMic(true, Mic { false, false, false, false }));
    EXPECT_FALSE(TakeSession::closesMic(true, Mic { false, true, true, false }));
    EXPECT_FALSE(TakeSession::closesMic(true, Mic { false, true, false, true }));
    EXPECT_FALSE(TakeSession::closesMic(true, Mic { true, true, false, false }));
}

// --- Scenarios on virtual time ------------------------------------------------------------------

using TakeSessionTest = test::TakeFixture;
using test::ScriptedTranscriber;

TEST_F(TakeSessionTest, aReleaseInsideThePillDelayShowsAndPostsNothing)
{
    // A floor of 0.001 is far below the peak that would turn a short hold into speech, so the take
    // ends as a tap.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoiseFloor { 0.001f });
    take(0.1);
    env.advance(1s);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(menu.takeState().recording);
    EXPECT_EQ(overlay.model().state.get(), State::hidden());
    // The tap has used up a take number although nothing was shown, unlike a microphone that fails
    // to open, which leaves the number at 0.
    EXPECT_EQ(session->generation().current, 1);
    EXPECT_THAT(plain, ::testing::Contains(HasSubstr("a short hold with nothing said")));
    EXPECT_EQ(typed(), "");
}

TEST_F(TakeSessionTest, aSpokenTakeIsTypedWithItsStages)
{
    // Each entry scripts one take, in order: its text, whether the transcription fails, and how
    // many seconds it lasts.
    engine->script({ { "hello there" } });
    session->begin(monitor);
    // The pill and the menu bar wait for the pill delay of 0.12 s, so the state is read after it.
    env.advance(0.2s);
    EXPECT_TRUE(menu.takeState().recording);
    EXPECT_EQ(overlay.model().state.get(), State::recording("Fn"));
    env.advance(1.8s);
    session->finish();
    // A take counts as landing from its release until its text is typed or it has failed, so the
    // count is 1 here and 0 after the clock has moved on.
    EXPECT_EQ(session->landing(), 1);
    env.advance(0.5s);
    EXPECT_EQ(typed(), "Hello there");
    EXPECT_THAT(seen, ElementsAre("listening", "transcribing", "typed"));
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());
    EXPECT_EQ(session->landing(), 0);
    EXPECT_FALSE(menu.takeState().recording);
}

TEST_F(TakeSessionTest, takesLandInKeyPressOrderWhateverOrderTheyTranscribeIn)
{
    // The first transcription runs for 3 s from its release at 2 s, so it ends at 5 s. The second
    // take is released at 4 s and is ready almost at once, yet at 4.5 s nothing may be typed. By
    // 7.5 s both are in the field, joined by one space.
    engine->script({ { "first take", false, 3 }, { "second take" } });
    take(2);
    take(2);
    EXPECT_EQ(session->landing(), 2);
    env.advance(0.5s);
    EXPECT_EQ(typed(), "") << "the second take waits for the first";
    env.advance(3s);
    EXPECT_EQ(typed(), "First take Second take");
    EXPECT_EQ(session->landing(), 0);
}

TEST_F(TakeSessionTest, aDeadMicrophoneFailsAtOnceAndRaisesTakeFailed)
{
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    take(3);
    // No time passes after the release: missing buffers are known without the model, so the
    // failure, the problem and the closed microphone must all be there already.
    EXPECT_EQ(session->failureStreak(), 1);
    EXPECT_THAT(problemIds(), ElementsAre("take.failed"));
    EXPECT_EQ(overlay.model().state.get(), State::failed("No audio from MacBook Pro Microphone · nothing typed"))
        << overlay.model().state.get().text;
    EXPECT_THAT(stamped, ::testing::Contains(HasSubstr("  ✗ noBuffers — Velmot heard nothing: ")));
    EXPECT_EQ(seen.back(), "failed");
    EXPECT_FALSE(capture.isOpen()) << "a failed take closes the microphone at once";
    EXPECT_EQ(session->landing(), 0);
}

TEST_F(TakeSessionTest, silenceRaisesTakeFailedFromTheSecondInARowAndWordsClearIt)
{
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoiseFloor { 0.001f });
    take(2);
    EXPECT_EQ(session->failureStreak(), 1);
    // The first silent take fails and counts in the streak, but health stays clear until the
    // second one.
    EXPECT_TRUE(health.problems.empty());
    take(2);
    EXPECT_EQ(session->failureStreak(), 2);
    EXPECT_THAT(problemIds(), ElementsAre("take.failed"));

    // The tone makes the next take audible, so its words both end the streak and clear the
    // problem.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.3f } });
    engine->script({ { "back again" } });
    take(2);
    env.advance(0.5s);
    EXPECT_EQ(session->failureStreak(), 0);
    EXPECT_TRUE(health.problems.empty());
}

TEST_F(TakeSessionTest, aMicrophoneThatWillNotOpenLeavesTheNumberAndRaisesTakeFailed)
{
    audio().faults().failAlways(SimAudio::Op::start, -66);
    session->begin(monitor);
    // The failed start gives its number back, so the numbering has no gap for a take that never
    // recorded.
    EXPECT_EQ(session->generation().current, 0);
    EXPECT_EQ(session->failureStreak(), 1);
    EXPECT_THAT(problemIds(), ElementsAre("take.failed"));
    EXPECT_THAT(plain, ::testing::Contains(HasSubstr("capture failed: ")));
    EXPECT_THAT(seen, ElementsAre("failed"));
    // The key is still held when the start fails, so its release reaches a session with no take
    // and must neither post a stage nor land anything.
    session->finish();
    EXPECT_THAT(seen, ElementsAre("failed")) << "the release after a failed start does nothing";
}

TEST_F(TakeSessionTest, staleFailuresQueueAsEarlierTake)
{
    // The first take fails 2 s after its release, while the second has been recording for those 2
    // s. Its failure pill must not cover the one being shown, and its landing must not switch the
    // menu bar out of recording.
    engine->script({ { "", true, 2 }, { "second" } });
    take(2);
    session->begin(monitor);
    env.advance(2.5s);
    EXPECT_THAT(problemIds(), ElementsAre("take.failed"));
    EXPECT_EQ(overlay.waitingCount(), 1u) << "queued until the pill is free";
    EXPECT_TRUE(menu.takeState().recording) << "a stale landing leaves the menu bar alone";
    session->finish();
    env.advance(0.5s);
    EXPECT_EQ(typed(), "Second");
}

TEST_F(TakeSessionTest, aBlankTranscriptOfAReportableTakeIsNoWords)
{
    // Text of nothing but spaces and line breaks counts as no words, although the audio itself was
    // loud enough to be transcribed.
    engine->script({ { "   \n" } });
    take(2);
    env.advance(0.5s);
    EXPECT_EQ(session->failureStreak(), 1);
    EXPECT_TRUE(health.problems.empty()) << "only from the second failure in a row";
    EXPECT_EQ(overlay.model().state.get(), State::failed("No words recognised · nothing typed"));
    EXPECT_EQ(typed(), "");
}

TEST_F(TakeSessionTest, aLockWhileRecordingCopiesTheTakeAndNeverTypesIt)
{
    engine->script({ { "private words" } });
    session->begin(monitor);
    env.advance(2s);
    // The interruption ends the recording by itself, with no finish, and the take still goes
    // through the model. Its text is then copied with a banner, since the focused field may no
    // longer be the one it was meant for.
    session->interrupt(env.clock().uptime().count());
    env.advance(0.5s);
    EXPECT_EQ(typed(), "");
    EXPECT_THAT(stamped, ::testing::Contains(HasSubstr("○ interrupted at ")));
    EXPECT_THAT(banners, ElementsAre("Velmot didn’t type your last take"));
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFailed());
    // Takes up to this number are kept from typing. The next take has number 2, lies beyond the
    // mark and is typed as usual.
    EXPECT_EQ(session->interruptedThrough(), 1);

    // A take begun after the absence is typed normally.
    engine->script({ { "later" } });
    take(2);
    env.advance(0.5s);
    EXPECT_EQ(typed(), "Later");
}

TEST_F(TakeSessionTest, aLockDuringATapDropsItQuietly)
{
    session->begin(monitor);
    env.advance(0.5s);
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Zeros {});
    // Infinity lies later than the start of any take, so the interruption is sure to cover this
    // one.
    session->interrupt(std::numeric_limits<double>::infinity());
    env.advance(0.5s);
    // There is nothing worth copying, so no banner appears, but the take must still end: nothing
    // is left landing, the menu bar stops recording and a last stage is posted.
    EXPECT_TRUE(banners.empty());
    EXPECT_EQ(session->landing(), 0);
    EXPECT_FALSE(menu.takeState().recording);
    EXPECT_EQ(seen.back(), "failed");
}

TEST_F(TakeSessionTest, aChordAbandonsTheTakeAndClosesTheMicrophoneItOpened)
{
    session->begin(monitor);
    // At 0.3 s the listening stage is already out, so abandoning has to post failed as well, or
    // whoever follows the stages would wait for an end.
    env.advance(0.3s);
    session->abandon();
    EXPECT_FALSE(capture.recording());
    EXPECT_FALSE(capture.isOpen());
    EXPECT_THAT(plain, ::testing::Contains(HasSubstr("a key combination with the key held")));
    EXPECT_THAT(seen, ElementsAre("listening", "failed"));
    // The key is released after the chord too, and that finish must not land the abandoned take.
    session->finish();
    EXPECT_EQ(session->landing(), 0);
}

TEST_F(TakeSessionTest, aLatchBeforeThePillShowsHandsFreeOnly)
{
    session->begin(monitor);
    // The latch comes at 0.05 s, before the pill delay of 0.12 s ends. The recording pill still
    // due then must not replace the hands-free one, and listening is posted once for both.
    env.advance(0.05s);
    session->enterHandsFree();
    env.advance(0.5s);
    EXPECT_TRUE(session->handsFree());
    EXPECT_TRUE(menu.takeState().handsFree);
    EXPECT_EQ(overlay.model().state.get().kind, State::Kind::handsFree);
    EXPECT_THAT(seen, ElementsAre("listening"));
}

TEST_F(TakeSessionTest, aTakeProblemKeepsTakeFailedThroughItsOwnLanding)
{
    engine->script({ { "still heard" }, { "next one" } });
    session->begin(monitor);
    env.advance(0.5s);
    // Four rebuilds within one take are enough to give the microphone up as unstable. What was
    // heard until then is still transcribed and typed.
    for (int i = 0; i < 4; ++i)
        capture.rebuild("a test change");
    env.advance(1.5s);
    session->finish();
    // The problem belongs to this very take, so its words must not clear it as they would a
    // problem from an earlier take. Otherwise the warning would be gone half a second after it was
    // raised.
    EXPECT_THAT(problemIds(), ElementsAre("take.failed"));
    EXPECT_THAT(stamped, ::testing::Contains(HasSubstr("Velmot lost the microphone")));
    env.advance(0.5s);
    EXPECT_EQ(typed(), "Still heard") << "the take still lands";
    EXPECT_THAT(problemIds(), ElementsAre("take.failed")) << "its own landing does not clear it";

    take(2);
    env.advance(0.5s);
    EXPECT_TRUE(health.problems.empty()) << "a later take with words clears it";
}

// A rewrite that runs until it is stopped.
class RewriteTest : public TakeSessionTest {
protected:
    void SetUp() override
    {
        TakeSessionTest::SetUp();
        // The engine sleeps for 10 s of virtual time, and the stop token can wake it early. It
        // returns a rewritten text even then, so the tests also show that a late result is not
        // typed.
        session->rephraser().setEngine([this](const std::string& text, RephraseStyle, const RephraseModel&,
                                           const std::optional<AppleRephrase::Warm>&, double, std::stop_token stop) {
            env.clock().sleepFor(platform::Seconds(10), platform::ClockKind::continuous, stop);
            return "Rewritten: " + text;
        });
        // The closing words "as email" ask for the rewrite and are not part of the message itself.
        engine->script({ { "see you at the meeting, as email" } });
        take(2);
        env.advance(0.2s);
        // At 0.2 s the rewrite has most of its 10 s left. A failed assertion here skips the test
        // body, which would prove nothing without a rewrite in progress.
        ASSERT_TRUE(session->rephraser().running().has_value());
        ASSERT_EQ(overlay.model().state.get(), State::rephrasing("As email…", true));
    }
};

TEST_F(RewriteTest, anInterruptionEndsTheRewriteAtOnceAndCopiesTheSpokenText)
{
    session->interrupt(std::numeric_limits<double>::infinity());
    env.runUntilIdle();
    EXPECT_FALSE(session->rephraser().running().has_value());
    EXPECT_EQ(session->landing(), 0);
    EXPECT_EQ(typed(), "");
    EXPECT_THAT(banners, ElementsAre("Velmot didn’t type your last take"));
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::copiedFailed());
}

TEST_F(RewriteTest, quittingMidRewriteLeavesTheTakeOnTheClipboard)
{
    // The checks follow with no time in between, so the take must reach the clipboard while the
    // notification is being handled; a quitting process may get no later turn.
    env.platform().appCenter.post({ std::string(platform::names::applicationWillTerminate), nullptr, {} });
    EXPECT_THAT(stamped, ::testing::Contains("  quitting mid-rewrite — the take is on the clipboard"));
    EXPECT_GT(env.pasteboards().generalBoard().changeCount(), 0);
}

TEST_F(TakeSessionTest, quittingWithoutARewriteWritesNothing)
{
    // The change count is compared rather than the text, so even writing the same content again
    // would be noticed.
    auto before = env.pasteboards().generalBoard().changeCount();
    env.platform().appCenter.post({ std::string(platform::names::applicationWillTerminate), nullptr, {} });
    EXPECT_TRUE(stamped.empty());
    EXPECT_EQ(env.pasteboards().generalBoard().changeCount(), before);
}

TEST_F(TakeSessionTest, quittingStopsATranscriptionInFlightAtOnce)
{
    // A server that takes five minutes to answer: quitting abandons the take instead of waiting.
    engine->script({ { "too late", false, 300 } });
    take(2);
    // One second in, 299 s of the answer remain. If quitting waited for it, the clock would run
    // far past the limit of 1 s checked below.
    env.advance(1s);
    ASSERT_EQ(session->landing(), 1);
    auto quitAt = env.clock().continuous();
    env.platform().appCenter.post({ std::string(platform::names::applicationWillTerminate), nullptr, {} });
    env.runUntilIdle();
    EXPECT_LT(env.clock().continuous() - quitAt, platform::Seconds(1));
    EXPECT_EQ(session->landing(), 0);
    EXPECT_EQ(typed(), "");
    // The abandoned take leaves no banner and no recorded outcome, as there is no text to offer.
    EXPECT_TRUE(banners.empty());
    EXPECT_FALSE(LastTake::outcome().has_value());
}

TEST_F(TakeSessionTest, theHandsFreeHintIsShownOncePerProcess)
{
    monitor.setLatch(LatchKey { "shift", ModifierFlag::shift });
    engine->script({ { "one" }, { "two" } });
    session->begin(monitor);
    env.advance(6.1s);
    EXPECT_EQ(overlay.model().hint.get(), "tap Shift to go hands-free");
    EXPECT_TRUE(session->taughtHandsFree());
    session->finish();
    env.advance(1s);
    // The hint is cleared by hand, so a second showing in the next take, held equally long, could
    // not be mistaken for the first.
    overlay.model().hint.set(std::nullopt);
    session->begin(monitor);
    env.advance(6.1s);
    EXPECT_EQ(overlay.model().hint.get(), std::nullopt);
    session->finish();
    env.advance(1s);
}

TEST_F(TakeSessionTest, noBuffersAtTheLivenessChecksAsksForARebuildThenWarns)
{
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    session->begin(monitor);
    // The wait ends just past the check at 1.5 s, with the key still held, so the warning is seen
    // during the take and not as its failure.
    env.advance(1.6s);
    EXPECT_THAT(stamped,
        ::testing::Contains("  ⚠ MacBook Pro Microphone is sending no signal 1.5s into the take (noBuffers)"));
    EXPECT_EQ(overlay.model().warning.get(), "No signal from MacBook Pro Microphone");
    session->finish();
}

TEST_F(TakeSessionTest, withTheOverlaySettingOffOnlyFailuresShow)
{
    Config::set("overlay", false);
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    session->begin(monitor);
    // By 0.3 s the pill would have shown with the setting on. The stage is posted all the same,
    // because its observers do not depend on the overlay.
    env.advance(0.3s);
    EXPECT_EQ(overlay.model().state.get(), State::hidden()) << "no listening pill";
    EXPECT_THAT(seen, ElementsAre("listening")) << "the stage is still posted";
    env.advance(2s);
    session->finish();
    EXPECT_EQ(overlay.model().state.get().kind, State::Kind::failed);
}

TEST(TakeSessionNoOverlayTest, stagesArePostedWithoutAnOverlay)
{
    // Everything is built by hand because the session here gets a null overlay. It holds
    // references to the objects above it, so they are declared first and destroyed after it.
    platform::sim::SimEnvironment env;
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.3f } });
    AudioCapture capture { env.platform(), {}, [](std::string_view) { }, env.home() / "borrowed-input.json" };
    auto engine = std::make_shared<ScriptedTranscriber>(env.clock());
    engine->script({ { "no pill here" } });
    TranscriberHolder holder { engine, "scripted" };
    MenuBarController menu { { Hotkey::fn(), std::nullopt, 30, false, "parakeet" }, env.platform(), nullptr, 22 };
    AlertLedger ledger { std::nullopt };
    std::unique_ptr<icu::TimeZone> zone { icu::TimeZone::createTimeZone("UTC") };
    Health health { ledger, [&] { return env.clock().wallNow(); }, [](const Health::Alert&) { },
        [](const std::string&) { }, *zone };
    TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
    HotkeyMonitor monitor { env.platform(), Hotkey::fn(), std::nullopt };
    TakeSession session(capture, holder, menu, nullptr, test::withoutPreview(), health,
        { env.platform(), recall, nullptr, {} }, { [](std::string_view) { }, [](std::string_view) { } });
    // VoiceOver is on before the take starts, so the workspace has a listener when the take is
    // typed.
    env.workspace().setVoiceOver(true);
    std::vector<std::string> seen;
    // The returned observation is kept in a variable so that it lasts through the take, and it is
    // declared after the list it fills so that it goes first.
    auto stages = env.platform().appCenter.observe(std::string(takeStageChanged), nullptr,
        [&](const platform::Notification& n) { seen.emplace_back(rawValue(*takeStage(n))); });
    session.begin(monitor);
    env.advance(2s);
    session.finish();
    env.advance(0.5s);
    EXPECT_EQ(env.apps().text(platform::sim::SimEnvironment::kScribePid), "No pill here");
    EXPECT_THAT(seen, ElementsAre("listening", "transcribing", "typed"));
    std::vector<std::string> spoken;
    for (const auto& a : env.workspace().announcements())
        spoken.push_back(a.text);
    EXPECT_THAT(spoken, ::testing::Contains("Typed")) << "the workspace speaks when there is no overlay";
}

} // namespace
} // namespace velmot
