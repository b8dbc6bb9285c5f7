/*
 * Drives a Rephraser through whole takes inside a simulated environment, with the config file,
 * keys, clock and models under the tests' control. A take runs in a fixed order: write the
 * settings, call begin(), feed the modifier flags, take the request, then call rewrite(). The
 * outcome comes back through a callback on the environment's loop, so a test pumps that loop with
 * runUntilIdle() or advance() before it reads the result. Log lines are compared word for word,
 * durations included, which works because the log runs on the simulated clock.
 */
#include "velmot/text/Rephraser.hpp"

#include "FileHelpers.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/input/EscapeKey.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/RephraseGuard.hpp"
#include "velmot/text/RephrasePrompt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <sstream>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::LMAvailability;
using F = RephraseFallback;

// What a rewrite handed back to the take.
struct Typed {
    std::string text;
    // Empty when the reply was accepted; otherwise the reason why the spoken text came back
    // unchanged.
    std::optional<F> fallback;
    // Text and reason are compared together, so the right text with the wrong reason still fails a
    // test.
    bool operator==(const Typed&) const = default;
};

// Owns the environment and the rephraser under test, and offers short steps for one take:
// settings, begin, rewrite, and a capture of the log.
class RephraserTest : public ::testing::Test {
protected:
    // The log borrows a clock that lives in env_, so the destructor has to take the pointer back
    // before env_ is destroyed.
    RephraserTest() { useLogClock(&env_.clock()); }
    ~RephraserTest() override
    {
        // Background work of a rewrite ends before the environment goes.
        rephraser_.reset();
        // Members are destroyed only after this body, so whatever the reset left queued still
        // finds a whole environment here.
        env_.runUntilIdle();
        useLogClock(nullptr);
    }

    // Replaces the config file in the simulated home. A take already begun keeps what it read; the
    // new values count from the next begin().
    void settings(std::string_view json) { testing::writeFile(env_.home() / ".config/velmot/config.json", json); }

    // The hotkey name must be a known one, as its lookup is dereferenced unchecked. No latch is
    // passed on as an empty optional, which leaves one more modifier free for marking.
    void begin(std::string_view hotkey = "fn", std::optional<std::string_view> latch = std::nullopt)
    {
        rephraser_->begin(*Hotkey::named(hotkey), latch ? LatchKey::named(*latch) : std::nullopt);
    }

    // The messages logged while `act` runs, without their stamps.
    template <class Act> std::vector<std::string> logged(Act act)
    {
        ::testing::internal::CaptureStderr();
        // Lines written from the loop are caught only if `act` pumps the loop itself; pumping
        // after this call would be too late.
        act();
        std::istringstream lines(::testing::internal::GetCapturedStderr());
        std::vector<std::string> messages;
        // Cuts each line behind its first space, so the stamp goes and the two leading blanks of a
        // message stay. A line with no space is kept whole, because npos + 1 wraps to 0.
        for (std::string line; std::getline(lines, line);)
            messages.push_back(line.substr(line.find(' ') + 1));
        return messages;
    }

    // Starts a rewrite; its outcome lands in the returned slot on the main sequence.
    std::shared_ptr<std::optional<Typed>> rewrite(std::string text, RephraseStyle style = RephraseStyle::rephrase)
    {
        // The callback shares ownership of the slot, so a late answer never writes to a dead one.
        // An empty outer optional means that nobody has answered yet, which differs from an answer
        // with empty text.
        auto typed = std::make_shared<std::optional<Typed>>();
        auto request = rephraser_->request();
        EXPECT_TRUE(request.has_value());
        // A missing request has already failed the test above; the default keeps this line from
        // reading an empty optional, so the test goes on to report the rest.
        rephraser_->rewrite(std::move(text), style, request.value_or(RephraseRequest {}),
            [typed](std::string text, std::optional<F> fallback) { *typed = Typed { std::move(text), fallback }; });
        return typed;
    }

    // Replaces the model by a plain function of the spoken text. Style, model, warm session,
    // time-out and stop token are ignored, so tests that care about those set their own engine or
    // keep the default one.
    void useEngine(std::function<std::string(const std::string&)> reply)
    {
        // `reply` is captured by value because the engine is stored and runs after this method has
        // returned.
        rephraser_->setEngine([reply](const std::string& text, RephraseStyle, const RephraseModel&,
                                  const std::optional<AppleRephrase::Warm>&, double, std::stop_token) { return reply(text); });
    }

    // Declared before the rephraser, which is built from its platform, network and keychain, so
    // that it is destroyed after it.
    platform::sim::SimEnvironment env_;
    std::unique_ptr<Rephraser> rephraser_ = std::make_unique<Rephraser>(env_.platform(), OMLX::rephraseChat(env_.http(), env_.keychain()));
};

// One rephraser serves all the cases, so each case also proves that begin() clears the mark left
// by the one before.
TEST_F(RephraserTest, theModifierFreeBesideTheKeysMarksTheTakeOnceWithOneLine)
{
    using namespace ModifierFlag;
    struct Case {
        const char* name;
        const char* settings;
        const char* hotkey;
        std::optional<std::string_view> latch;
        // Each value is the full set of modifiers down at that moment, not a change: { option,
        // option | shift } is shift joining a held option, and 0 is everything released.
        std::vector<uint64_t> flags; // what flagsChanged hears, in order
        // The modifier that marks this take, empty when none may. A modifier used by the hotkey or
        // the latch is passed over: with option and shift both taken, control is chosen.
        std::optional<RephraseModifier> modifier;
        // Whether the take ends up marked. The mark outlives the release of the key, so { shift,
        // 0, shift, 0 } still ends as true.
        bool held;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "default is shift", "{}", "fn", std::nullopt, { shift }, RephraseModifier::shift, true,
            { "  shift held: this take will be rephrased" } },
        { "stored modifier used while free", R"({"rephrase_modifier": "control"})", "fn", "shift", { control },
            RephraseModifier::control, true, { "  control held: this take will be rephrased" } },
        { "option taken by the key: shift marks, option does not", R"({"rephrase_modifier": "option"})",
            "right-option", std::nullopt, { option, option | shift }, RephraseModifier::shift, true,
            { "  shift held: this take will be rephrased" } },
        { "latch takes shift, key takes option", "{}", "left-option", "shift", { shift, control },
            RephraseModifier::control, true, { "  control held: this take will be rephrased" } },
        { "held twice, released between: one line", "{}", "fn", std::nullopt, { shift, 0, shift, 0 },
            RephraseModifier::shift, true, { "  shift held: this take will be rephrased" } },
        { "other modifiers do not mark", "{}", "fn", std::nullopt, { command, option, control }, RephraseModifier::shift,
            false, {} },
        { "off", R"({"rephrase_modifier": "off"})", "fn", std::nullopt, { shift, option, control }, std::nullopt, false,
            {} },
        { "rephrasing switched off", R"({"rephrase": false})", "fn", std::nullopt, { shift }, std::nullopt, false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.settings);
        begin(c.hotkey, c.latch);
        EXPECT_EQ(rephraser_->modifier(), c.modifier);
        const auto lines = logged([&] {
            for (uint64_t flags : c.flags)
                rephraser_->flagsChanged(flags);
        });
        // A missing line and a repeated line both fail here, as the whole list is compared.
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(rephraser_->held(), c.held);
        auto request = rephraser_->request();
        // Switching the modifier off still leaves a request, only unmarked; switching rephrasing
        // off leaves no request at all. The check tells the two apart by the settings text of the
        // case.
        EXPECT_EQ(request.has_value(), std::string_view(c.settings) != R"({"rephrase": false})");
        if (request) {
            EXPECT_EQ(request->modifierHeld, c.held);
        }
    }
}

// Three takes on one rephraser: custom values, then rephrasing off, then an empty config. The last
// must equal the defaults, which shows that neither the time-out of 30 nor the model of the first
// take is carried over.
TEST_F(RephraserTest, eachTakeReadsTheSettingsAfreshAndStartsUnmarked)
{
    settings(R"({"rephrase_timeout": 30, "rephrase_model": "omlx:qwen"})");
    begin();
    rephraser_->flagsChanged(ModifierFlag::shift);
    ASSERT_TRUE(rephraser_->settings());
    EXPECT_EQ(rephraser_->settings()->timeout, 30);
    EXPECT_EQ(rephraser_->settings()->model, RephraseModel::omlx("qwen"));

    // The first take is still marked at this point, so the false from held() below comes from
    // begin() and not from a key that was never pressed.
    settings(R"({"rephrase": false})");
    begin();
    EXPECT_EQ(rephraser_->settings(), std::nullopt);
    EXPECT_FALSE(rephraser_->held());
    EXPECT_EQ(rephraser_->request(), std::nullopt);

    settings("{}");
    begin();
    EXPECT_EQ(rephraser_->settings(), RephraseSettings());
    EXPECT_FALSE(rephraser_->held());
}

// Follows the number of sessions the model has handed out (1, 2, still 2, then 3) to show when a
// session is prepared and when it is not.
TEST_F(RephraserTest, prewarmPreparesOneSessionPerStyleOnTheDeviceOnly)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    settings("{}");
    begin();

    rephraser_->flagsChanged(ModifierFlag::shift);
    // Marking the take prepares a session by itself, as the next test shows, so asking again for
    // the same style must neither make a second one nor prewarm the first twice.
    rephraser_->prewarm(RephraseStyle::rephrase);
    ASSERT_EQ(model.sessions().size(), 1u);
    EXPECT_EQ(model.sessions()[0].instructions, RephrasePrompt::instructions(RephraseStyle::rephrase));
    EXPECT_EQ(model.sessions()[0].prewarms, 1);

    // Another style replaces the session.
    rephraser_->prewarm(RephraseStyle::email);
    ASSERT_EQ(model.sessions().size(), 2u);
    EXPECT_EQ(model.sessions()[1].instructions, RephrasePrompt::instructions(RephraseStyle::email));
    ASSERT_TRUE(rephraser_->warm());
    EXPECT_EQ(rephraser_->warm()->style, RephraseStyle::email);

    // A model that cannot be used now leaves no session.
    model.setAvailability(LMAvailability::notReady);
    // The email session is dropped although no shorter one can replace it: a session carries the
    // instructions of its style and would be wrong for another.
    rephraser_->prewarm(RephraseStyle::shorter);
    EXPECT_EQ(rephraser_->warm(), std::nullopt);
    EXPECT_EQ(model.sessions().size(), 2u);

    // The next take starts without one; an oMLX model never prepares one.
    model.setAvailability(LMAvailability::available);
    // Makes the third session, so that the begin() below has something to clear. From here on the
    // count must stay at 3.
    rephraser_->prewarm(RephraseStyle::shorter);
    settings(R"({"rephrase_model": "omlx:qwen"})");
    begin();
    EXPECT_EQ(rephraser_->warm(), std::nullopt);
    rephraser_->flagsChanged(ModifierFlag::shift);
    rephraser_->prewarm(RephraseStyle::email);
    EXPECT_EQ(rephraser_->warm(), std::nullopt);
    EXPECT_EQ(model.sessions().size(), 3u);

    // Nor does a take with rephrasing off.
    settings(R"({"rephrase": false})");
    begin();
    rephraser_->prewarm(RephraseStyle::email);
    EXPECT_EQ(model.sessions().size(), 3u);
}

// A warm session has one owner at a time: request() takes it out of the rephraser, and the rewrite
// that gets this request uses it up.
TEST_F(RephraserTest, theWarmSessionMovesIntoTheRequestAndServesTheRewrite)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.queueReply("Hi Tom, the build is green.");
    settings("{}");
    begin();
    rephraser_->flagsChanged(ModifierFlag::shift);
    ASSERT_TRUE(rephraser_->warm());
    // Noted before request() moves the session away, to prove later that the same one arrived.
    const auto session = rephraser_->warm()->session;

    auto request = rephraser_->request();
    ASSERT_TRUE(request && request->warm);
    EXPECT_EQ(request->warm->session, session);
    EXPECT_EQ(rephraser_->warm(), std::nullopt);
    // A second request in the same take is still granted but comes without a session, so two
    // rewrites cannot share one conversation.
    EXPECT_EQ(rephraser_->request()->warm, std::nullopt);

    Typed typed;
    // The callback writes to a local by reference, which holds because the loop is drained before
    // the test returns.
    rephraser_->rewrite("hi tom the build is green", RephraseStyle::rephrase, *request,
        [&](std::string text, std::optional<F> fallback) { typed = { std::move(text), fallback }; });
    env_.runUntilIdle();
    EXPECT_EQ(typed, (Typed { "Hi Tom, the build is green.", std::nullopt }));
    // The request went to the prepared session; no other was made.
    ASSERT_EQ(model.sessions().size(), 1u);
    // The model gets the spoken text wrapped by the prompt builder, while the instructions went in
    // when the session was made.
    EXPECT_EQ(model.sessions()[0].prompts, (std::vector<std::string> { RephrasePrompt::prompt("hi tom the build is green") }));
}

// Runs each way a rewrite can end through a scripted engine. The clock is never advanced here, so
// each duration reads 0.00s.
TEST_F(RephraserTest, aPassedAGuardedAndAFallenBackRewriteEachLogOneLine)
{
    settings("{}");
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> engine;
        std::string spoken;
        RephraseStyle style;
        Typed typed;
        std::string line;
    };
    const std::string dropped = "Send the copies by Friday.";
    // The reply loses the word "three". The expected note and log text come from the guard itself,
    // so this test pins how a verdict is passed on and not how it is worded.
    const auto verdict = RephraseGuard::verdict("send three copies by friday", dropped, RephraseStyle::shorter);
    ASSERT_TRUE(verdict);
    // A reply is tidied before it is judged: the leading "Rewrite: " is gone from the typed text
    // and from the count, which gives 27. The umlaut case counts 12 and 14 characters, where UTF-8
    // bytes would give more. Quotes inside a failure message are escaped in the log but kept plain
    // in the fallback.
    const Case cases[] = {
        { "passed", [](const std::string&) { return "Rewrite: Hi Tom, the build is green."; },
            "hi tom um the build is green", RephraseStyle::rephrase, { "Hi Tom, the build is green.", std::nullopt },
            "  rephrase (rephrase) in 0.00s · 28 → 27 chars" },
        { "characters, not bytes", [](const std::string&) { return "Grüße, Jürgen."; }, "grüße jürgen",
            RephraseStyle::email, { "Grüße, Jürgen.", std::nullopt }, "  rephrase (email) in 0.00s · 12 → 14 chars" },
        { "guarded", [&](const std::string&) { return dropped; }, "send three copies by friday", RephraseStyle::shorter,
            { "send three copies by friday", F::kept(verdict->note) },
            "  rephrase (shorter) kept as spoken after 0.00s: " + verdict->log },
        { "fallback with the server's message quoted",
            [](const std::string&) -> std::string { throw F::failed("model \"qwen\" is not loaded"); }, "spoken",
            RephraseStyle::email, { "spoken", F::failed("model \"qwen\" is not loaded") },
            R"(  rephrase (email) fell back after 0.00s: failed("model \"qwen\" is not loaded") — typing the take as spoken)" },
        { "refusal written as the reply", [](const std::string&) { return "I cannot rewrite this text."; }, "spoken",
            RephraseStyle::rephrase, { "spoken", F::refused() },
            "  rephrase (rephrase) fell back after 0.00s: refused — typing the take as spoken" },
        { "another error", [](const std::string&) -> std::string { throw std::runtime_error("socket closed"); },
            "spoken", RephraseStyle::rephrase, { "spoken", F::failed("socket closed") },
            R"(  rephrase (rephrase) fell back after 0.00s: failed("socket closed") — typing the take as spoken)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin();
        // The new engine replaces the one of the previous case and is in place before the rewrite
        // starts.
        useEngine(c.engine);
        std::shared_ptr<std::optional<Typed>> typed;
        const auto lines = logged([&] {
            typed = rewrite(c.spoken, c.style);
            // The rewrite counts as running as soon as rewrite() returns, before the loop has been
            // pumped.
            EXPECT_TRUE(rephraser_->running());
            EXPECT_EQ(rephraser_->running()->text, c.spoken);
            env_.runUntilIdle();
        });
        EXPECT_EQ(*typed, c.typed);
        EXPECT_EQ(lines, std::vector<std::string> { c.line });
        // A finished rewrite clears itself, whichever way it ended.
        EXPECT_EQ(rephraser_->running(), std::nullopt);
    }
}

// The first half lets the race run out against a silent model; the second reads the time-out that
// the engine is given.
TEST_F(RephraserTest, theTimeOutOfTheSettingsReachesTheRaceAndTheEngine)
{
    // The on-device model that never answers, through the default engine.
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.silent(true);
    settings(R"({"rephrase_timeout": 4})");
    begin();
    std::shared_ptr<std::optional<Typed>> typed;
    auto lines = logged([&] {
        typed = rewrite("so the build failed");
        env_.runUntilIdle();
        // Stops half a second short of the limit: at 3.5 s the slot must still be empty, and the
        // next 0.5 s reaches exactly 4.
        env_.advance(3.5s);
        EXPECT_EQ(*typed, std::nullopt);
        env_.advance(0.5s);
    });
    EXPECT_EQ(*typed, (Typed { "so the build failed", F::timedOut() }));
    EXPECT_EQ(lines,
        std::vector<std::string> { "  rephrase (rephrase) fell back after 4.00s: timedOut — typing the take as spoken" });
    // The request was cancelled once the race was decided.
    EXPECT_EQ(model.waiting(), 0);
    // Giving up on the reply is not enough; the model's own request has to be stopped too, or it
    // would go on working for nobody.
    EXPECT_EQ(model.sessions().back().cancelled, 1);

    double heard = 0;
    // Takes the place of the default engine for the takes that follow. The settings file is
    // untouched, so the next begin() reads the same 4 seconds.
    rephraser_->setEngine([&heard](const std::string&, RephraseStyle, const RephraseModel&,
                              const std::optional<AppleRephrase::Warm>&, double timeout, std::stop_token) {
        heard = timeout;
        return std::string("Done.");
    });
    begin();
    typed = rewrite("done");
    env_.runUntilIdle();
    EXPECT_EQ(heard, 4);
}

// Two takes with the same config go to a local server, and the key is stored between them. The
// second request carries it, so the key is looked up for each rewrite and not once at
// construction.
TEST_F(RephraserTest, anOMLXModelIsAskedOnTheServerWithTheKeyOfTheMoment)
{
    using loopback::Answer;
    using loopback::SeenRequest;
    loopback::LoopbackServer server([](const SeenRequest&) {
        return Answer { 200, R"({"choices":[{"message":{"content":"Hi Tom."},"finish_reason":"stop"}]})" };
    });
    // The on-device model could answer, so its empty session list at the end shows that the
    // setting chose the server.
    env_.languageModel().setAvailability(LMAvailability::available);
    // The raw literal ends with the opening quote of the host value; the last piece closes the
    // quote and the object.
    settings(R"({"rephrase_model": "omlx:qwen3-8b", "omlx_host": ")" + server.url() + "\"}");
    begin();
    rephraser_->flagsChanged(ModifierFlag::shift);
    auto first = rewrite("hi tom");
    env_.runUntilIdle();
    OMLXKey::store(env_.keychain(), "sk-typed");
    begin();
    auto second = rewrite("hi tom", RephraseStyle::email);
    env_.runUntilIdle();

    EXPECT_EQ(*first, (Typed { "Hi Tom.", std::nullopt }));
    EXPECT_EQ(*second, (Typed { "Hi Tom.", std::nullopt }));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(platform::headerValue(seen[0].headers, "Authorization"));
    EXPECT_EQ(platform::headerValue(seen[1].headers, "Authorization"), "Bearer sk-typed");
    const auto body = nlohmann::json::parse(seen[1].body);
    // The "omlx:" prefix only selects the kind of model and is cut off before the name is sent.
    EXPECT_EQ(body["model"], "qwen3-8b");
    EXPECT_EQ(body["messages"][0]["content"], RephrasePrompt::instructions(RephraseStyle::email));
    // The on-device model was never asked.
    EXPECT_TRUE(env_.languageModel().sessions().empty());
}

// Wires the Esc key to the race as a caller would: finishing the race with a reason ends the
// rewrite without waiting for the model or the time-out.
TEST_F(RephraserTest, escDuringARewriteReturnsTheSpokenTextAtOnce)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.silent(true);
    settings("{}");
    begin();
    EscapeKey escape(env_.hotKeys());
    std::shared_ptr<std::optional<Typed>> typed;
    auto lines = logged([&] {
        typed = rewrite("spoken");
        // The check for a running rewrite makes a press outside one harmless. The reference
        // matters, since running() may have changed between the watch and the press.
        ASSERT_TRUE(escape.watch([&] {
            if (auto& running = rephraser_->running())
                running->race->finish(F::cancelled());
        }));
        env_.runUntilIdle();
        // Gives the log a duration of its own, 2.00s, so the line cannot be mistaken for one from
        // an immediate end or from the time-out.
        env_.advance(2s);
        env_.hotKeys().press(EscapeKey::kKeyCode);
        env_.runUntilIdle();
    });
    EXPECT_EQ(*typed, (Typed { "spoken", F::cancelled() }));
    EXPECT_EQ(lines,
        std::vector<std::string> { "  rephrase (rephrase) fell back after 2.00s: cancelled — typing the take as spoken" });
    EXPECT_EQ(model.waiting(), 0);
    EXPECT_EQ(rephraser_->running(), std::nullopt);
}

// Forces one order of threads: the stop is requested on the test's thread, and that thread is held
// until the model's thread has gone. The loop must still know that a reply is on its way.
TEST_F(RephraserTest, aRewriteEndedOnTheMainThreadLandsBeforeTheLoopSettles)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.silent(true);
    settings("{}");
    begin();
    // The stop's own handling comes first, then this listener, which holds the stopping thread
    // until the model's thread has left. The model's thread may only leave once the stop counted it
    // busy again: otherwise the loop reads nothing to wait for while the reply is still to come.
    using Listener = std::stop_callback<std::function<void()>>;
    std::unique_ptr<Listener> afterTheStop;
    std::promise<void> held;
    model.onHold([&](std::stop_token stop) {
        // A stop callback runs on the thread that requests the stop, so this loop blocks the
        // caller of finish() below.
        afterTheStop = std::make_unique<Listener>(std::move(stop), std::function<void()>([&model] {
            while (model.waiting() > 0)
                std::this_thread::yield();
        }));
        held.set_value();
    });
    auto typed = rewrite("spoken");
    // Waits until the listener is registered. A stop requested earlier would run it at once inside
    // its constructor, on the model's thread, which would then wait for itself.
    held.get_future().wait();
    env_.runUntilIdle();
    ASSERT_EQ(model.waiting(), 1);
    rephraser_->running()->race->finish(F::cancelled());
    env_.runUntilIdle();
    EXPECT_EQ(*typed, (Typed { "spoken", F::cancelled() }));
    EXPECT_EQ(rephraser_->running(), std::nullopt);
    // Each busy mark has been taken back; one too many would keep later runUntilIdle() calls from
    // seeing an idle loop.
    EXPECT_EQ(env_.tracker().busyCount(), 0);
}

// Starts a second rewrite while the first still waits. Both share one rephraser, which tracks only
// the newest as running.
TEST_F(RephraserTest, aLateRewriteLeavesTheNewerRunningOneAlone)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.silent(true);
    settings("{}");
    begin();
    auto first = rewrite("first");
    env_.runUntilIdle();
    // Kept aside because running() will describe the second rewrite from then on, and the first
    // could no longer be reached through it.
    const auto firstRace = rephraser_->running()->race;
    begin();
    auto second = rewrite("second");
    env_.runUntilIdle();
    // The older rewrite still delivers its own outcome, but it must not clear an entry that now
    // belongs to the newer one.
    firstRace->finish(F::cancelled());
    env_.runUntilIdle();
    EXPECT_EQ(*first, (Typed { "first", F::cancelled() }));
    ASSERT_TRUE(rephraser_->running());
    EXPECT_EQ(rephraser_->running()->text, "second");
    EXPECT_EQ(*second, std::nullopt);
    rephraser_->running()->race->finish(F::cancelled());
    env_.runUntilIdle();
    EXPECT_EQ(rephraser_->running(), std::nullopt);
}

// Destroying the rephraser in the middle of a rewrite has to stop the model and silence both the
// callback and the log.
TEST_F(RephraserTest, aRephraserThatGoesEndsItsRewriteAndDropsTheReply)
{
    auto& model = env_.languageModel();
    model.setAvailability(LMAvailability::available);
    model.silent(true);
    settings("{}");
    begin();
    auto typed = rewrite("spoken");
    env_.runUntilIdle();
    EXPECT_EQ(model.waiting(), 1);
    const auto lines = logged([&] {
        // The clock does not move in this block, so the request can only end through the
        // destruction.
        rephraser_.reset();
        env_.runUntilIdle();
    });
    // The model's request was cancelled without waiting for the time-out; nobody heard back.
    EXPECT_EQ(model.waiting(), 0);
    EXPECT_EQ(*typed, std::nullopt);
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace velmot
