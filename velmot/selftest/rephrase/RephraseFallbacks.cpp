/*
 * Checks that a rewrite which times out, is cancelled, throws, comes back empty or is declined
 * yields the take as spoken, along with the reason. The first group calls Rephrase::outcome with
 * small engines that sleep, throw or reply at once; it then covers the wording of refusals, the
 * notes shown to the user and the mapping of the system model's errors. The second group drives a
 * whole Rephraser whose engine sleeps, and interrupts it the way quitting does. Durations are read
 * from the simulated continuous clock, so the limits concern virtual seconds and not the speed of
 * the machine.
 */
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/platform/sim/ManualClock.hpp"
#include "velmot/selftest/rephrase/Rephrase.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/text/AppleRephrase.hpp"
#include "velmot/text/Rephraser.hpp"

#include <atomic>
#include <thread>

namespace velmot::rephrasecheck {

namespace {

using namespace std::chrono_literals;
using F = RephraseFallback;
// Has a filler and no capital, so a fallback that returned a tidied text in place of the spoken
// one would fail the exact comparison.
constexpr const char* kTake = "so um the build failed again";

struct Outcome {
    std::string text;
    std::optional<RephraseFallback> fallback;
    // Virtual seconds from the start until Rephrase::outcome returned; the draining of leftover
    // sleepers afterwards is not counted.
    double took = 0;
};

// A rewrite against its time-out, with Esc after `cancelAfter` seconds when one is given. The race
// runs on the simulated machine's pool while virtual time moves only when every thread waits, so
// a model that needs seconds costs none and the seconds taken are the machine's.
Outcome outcome(Context& c, double timeout, std::optional<double> cancelAfter, Rephrase::Engine work)
{
    auto& clock = c.env.clock();
    auto race = RephraseRace::make();
    const auto start = clock.continuous();
    // Plays the part of Esc: it sleeps on the simulated clock and then finishes the same race that
    // Rephrase::outcome was given. With 0.1 this comes well before the 3 s engine and the 5 s
    // time-out it is used with.
    if (cancelAfter)
        c.env.pool().post([&clock, race, seconds = *cancelAfter] {
            if (clock.sleepFor(platform::Seconds(seconds), platform::ClockKind::continuous))
                race->finish(F::cancelled());
        });
    // The pool task writes result before it sets done, and this thread reads result only after
    // seeing done, so the atomic orders the two accesses to a plain optional. The task refers to
    // locals of this function, so the function must not return before the task has finished.
    std::optional<std::pair<std::string, std::optional<RephraseFallback>>> result;
    std::atomic<bool> done = false;
    c.env.pool().post([&] {
        result = Rephrase::outcome(kTake, timeout, race, clock, work);
        done = true;
    });
    c.env.runLoop().runUntil([&] { return done.load(); });
    // Taken before the loop runs idle, because draining the remaining sleepers can move the
    // virtual clock on and would inflate the figure.
    const double took = (clock.continuous() - start).count();
    // A slow model still asleep goes with the race; an Esc that never came is let go.
    c.env.runLoop().runUntilIdle();
    return { result->first, result->second, took };
}

// Sleeps 3 s, longer than the 0.2 s time-out but shorter than the 5 s one used with Esc. If the
// Esc had no effect, that case would end with "too late" as its text and fail. The clock is held
// by reference and has to outlive the engine.
Rephrase::Engine slow(const platform::Clock& clock)
{
    return [&clock](std::stop_token stop) {
        clock.sleepFor(3s, platform::ClockKind::continuous, stop);
        return std::string("too late");
    };
}

// The return type must be spelled out, since a body that only throws would be deduced as returning
// void.
Rephrase::Engine throwing(RephraseFallback fallback)
{
    return [fallback](std::stop_token) -> std::string { throw fallback; };
}

Rephrase::Engine replying(std::string reply)
{
    return [reply](std::stop_token) { return reply; };
}

// The case name, with its text in quotes for a case that has one.
std::string description(const RephraseFallback& fallback)
{
    std::string logged = fallback.logged();
    return logged;
}

} // namespace

void fallbacks(Context& c)
{
    auto& checks = c.checks;
    const std::string take = kTake;
    checks.heading("Rephrase.outcome — every fallback types the take as spoken");
    // The 1.5 s limit lies between the 0.2 s time-out and the engine's 3 s, so the check passes
    // only if the time-out ended the wait. The Esc case below uses the same limit with 0.1 s.
    auto timedOut = outcome(c, 0.2, std::nullopt, slow(c.env.clock()));
    checks.expect(timedOut.text, take, "timed out: the original");
    checks.expect(printed(timedOut.fallback), printed(F::timedOut()), "and why");
    checks.expect(timedOut.took < 1.5, true, "without waiting for the model to finish");
    auto escaped = outcome(c, 5, 0.1, slow(c.env.clock()));
    checks.expect(escaped.text, take, "Esc: the original");
    checks.expect(printed(escaped.fallback), printed(F::cancelled()), "at once");
    checks.expect(escaped.took < 1.5, true, "without waiting for the model either");

    // A RephraseFallback thrown by an engine has to come back as it was, reason included, whereas
    // any other exception is turned into the failed kind, as the unreachable server further down
    // shows.
    const std::pair<RephraseFallback, const char*> thrown[] = {
        { F::unavailable("Apple Intelligence is off"), "unavailable" },
        { F::refused(), "refused" },
        { F::truncated(), "cut off at max_tokens" },
    };
    for (const auto& [fallback, name] : thrown) {
        auto result = outcome(c, 5, std::nullopt, throwing(fallback));
        checks.expect(result.text, take, std::string(name) + ": the original");
        checks.expect(printed(result.fallback), printed(fallback), std::string(name) + ": and why");
    }
    auto blank = outcome(c, 5, std::nullopt, replying("  \n"));
    checks.expect(blank.text, take, "an empty reply: the original");
    checks.expect(printed(blank.fallback), printed(F::empty()), "an empty reply: and why");
    // This reply is not blank, but removing the fence leaves nothing, so emptiness has to be
    // judged after cleaning.
    auto fenced = outcome(c, 5, std::nullopt, replying("```\n```"));
    checks.expect(printed(fenced.fallback), printed(F::empty()), "a reply that cleans to nothing is empty");
    auto unreachable = outcome(c, 5, std::nullopt, [](std::stop_token) -> std::string {
        throw std::runtime_error("Could not connect to the server.");
    });
    checks.expect(unreachable.text, take, "any other error: the original");
    // Only the kind is compared here, not the message. The optional keeps a missing fallback from
    // being dereferenced and makes it fail as nullopt against true.
    checks.expect(unreachable.fallback ? std::optional(unreachable.fallback->kind() == F::Kind::failed) : std::nullopt,
        std::optional(true), "as failed");
    // The engine returns normally here, so the refusal can be recognised only from its wording,
    // which includes curly apostrophes.
    auto refusing = outcome(c, 5, std::nullopt, replying("I’m sorry, but I can’t help with that request."));
    checks.expect(refusing.text, take, "a refusal in prose, not an error: the original");
    checks.expect(printed(refusing.fallback), printed(F::refused()), "as refused");

    // The reply is paired with the original because the same opening can be a model's refusal or
    // the speaker's own apology; declines needs both texts to tell them apart.
    struct Declined {
        std::string reply;
        std::string original;
        bool expected;
        std::string label;
    };
    std::vector<Declined> declined = {
        { "I'm sorry I missed your call.", "Um, so, I’m sorry I missed your call", false, "the speaker's own apology is theirs, wherever they said it" },
        { "I cannot attend on Friday.", "I, um, I cannot attend on Friday", false, "and so is their own I cannot" },
        { "Es tut mir leid, dabei kann ich nicht helfen.", "Also das Angebot ist zu teuer", true, "and a German refusal" },
    };
    // These share an original with no apology in it, so none of the refusing words can be put down
    // to the speaker.
    for (std::string reply : { "Sorry, I can’t rewrite that.", "I apologize, but I can't help with this.",
             "I apologise, but that is not something I can do.", "Unfortunately, I can't assist with that request.",
             "Leider kann ich diesen Text nicht umformulieren." })
        declined.push_back({ reply, "Also das Angebot ist zu teuer", true, "a refusal: " + reply });
    declined.push_back({ "Sorry, I missed your call.", "so sorry I missed your call", false, "the speaker's own sorry, without Parakeet's comma, is still theirs" });
    declined.push_back({ "Unfortunately, I can't make it on Friday.", "unfortunately I can't make it on Friday", false, "and their own unfortunately" });
    // The same original, but the opposite answer: an opening "Sorry" is not enough when the reply
    // goes on to deliver something.
    declined.push_back({ "Sorry, it's late, but here is the update.", "Also das Angebot ist zu teuer", false, "sorry, it is no refusal" });
    for (const auto& row : declined)
        checks.expect(Rephrase::declines(row.reply, row.original), row.expected, row.label);

    auto chatty = outcome(c, 5, std::nullopt, replying("Here is the rewritten text:\n\n\"The build failed again.\""));
    checks.expect(chatty.text, std::string("The build failed again."), "a rewrite: cleaned, and typed");
    checks.expect(printed(chatty.fallback), std::optional<std::string>(), "with no note");

    // A default Delivery counts as typed and the focusMoved one as copied, which decides the first
    // word of the note.
    const TakeSession::Delivery typed;
    const TakeSession::Delivery copied { TakeSession::Delivery::Kind::focusMoved, {}, true };
    // value_or turns a missing note into an empty string, which fails the prefix check, so each of
    // these fallbacks must produce a note, a cancelled one included.
    for (const auto& fallback : { F::timedOut(), F::unavailable("Apple Intelligence is off"), F::refused(), F::empty(),
             F::truncated(), F::cancelled(), F::failed("x"), F::kept("the rewrite dropped 3") }) {
        checks.expect(TakeSession::asSpoken(fallback, typed).value_or("").starts_with("Typed as spoken · "), true,
            "the note for " + description(fallback) + " says first that the take was typed as spoken");
        checks.expect(TakeSession::asSpoken(fallback, copied).value_or("").starts_with("Copied as spoken · "), true,
            "or copied, when it was (focus moved, the Mac locked)");
    }

    using platform::LMError;
    using platform::LMFailure;
    checks.expect(printed(AppleRephrase::fallback(LMFailure(LMError::guardrailViolation, "selftest"))),
        printed(F::refused()), "Apple: a guardrail violation is refused");
    checks.expect(printed(AppleRephrase::fallback(LMFailure(LMError::refusal, "selftest"))), printed(F::refused()),
        "Apple: a refusal too");
    checks.expect(printed(AppleRephrase::fallback(LMFailure(LMError::assetsUnavailable, "selftest"))),
        printed(F::unavailable("Apple’s model is still downloading")), "Apple: missing assets are unavailable");

    checks.heading("AppleRephrase.Problem");
    using P = AppleRephrase::Problem;
    // Looks for a fragment and not the whole sentence, so the rest of the wording can change
    // without breaking the check.
    checks.expect(P { P::Kind::off, {} }.detail().find("System Settings › Apple Intelligence & Siri") != std::string::npos,
        true, "off: says where to turn it on");
    checks.expect(P { P::Kind::unsupported, {} }.detail().find("doesn’t support") != std::string::npos, true,
        "unsupported: says so");
    checks.expect(P { P::Kind::downloading, {} }.detail().find("download") != std::string::npos, true,
        "downloading: says so");
}

// Starts a rewrite that will not finish by itself, copies its text as quitting would, and only
// then cancels it. The copy comes first because the text is read from running(), which describes
// the rewrite in flight.
void interrupted(Context& c)
{
    c.checks.heading("Rephraser — interrupted while the model never answers");
    auto& env = c.env;
    auto& machine = env.platform();
    // A clipboard of the check's own: the person's is never written.
    const std::string name = "velmot-selftest-" + uuidString();
    auto board = machine.pasteboards.named(name);
    std::optional<std::pair<std::string, std::optional<RephraseFallback>>> result;
    std::optional<std::string> clipboard;
    double seconds = 0;
    {
        // Both objects end with this block, before the named pasteboard is released below. The
        // result, the clipboard text and the elapsed time are declared outside so that the checks
        // can still read them.
        TranscriptRecall recall(*board, machine.runLoop, machine.appCenter);
        Rephraser rephraser(machine, {});
        const auto& clock = env.clock();
        rephraser.setEngine([&clock](const std::string&, RephraseStyle, const RephraseModel&,
                                const std::optional<AppleRephrase::Warm>&, double, std::stop_token stop) {
            // With 600 s of sleep and a 120 s time-out, neither the engine nor the time-out can
            // end the rewrite in the 0.3 s that pass before the cancel.
            clock.sleepFor(600s, platform::ClockKind::continuous, stop);
            return std::string("never");
        });
        RephraseSettings settings;
        settings.timeout = 120;
        rephraser.rewrite("Hi Tom, thanks for the slides", RephraseStyle::email, { settings, false, std::nullopt },
            [&](std::string text, std::optional<RephraseFallback> fallback) { result.emplace(text, fallback); });
        // The rewrite is in flight: its model parked on the clock.
        while (!env.clock().nextSleeperDue())
            std::this_thread::yield();
        // Runs only once the engine is parked on the clock, so these 0.3 s pass while the rewrite
        // is truly under way.
        env.advance(0.3s);
        // What quitting now does.
        if (const auto& running = rephraser.running()) {
            bool copied = recall.copy(running->text, TranscriptRecall::Copy::recovery);
            logStamped(std::string("  quitting mid-rewrite — ")
                + (copied ? "the take is on the clipboard" : "copying it failed"));
        }
        // Read before the race is finished, so the text found is what the quitting step copied and
        // not something left by the end of the rewrite.
        clipboard = board->string(platform::kPlainTextType);
        const auto interruptedAt = env.clock().continuous();
        if (const auto& running = rephraser.running())
            running->race->finish(F::cancelled());
        // The callback needs both the worker thread and the run loop to get their turn, so the
        // loop alternates between running and yielding. The limit of 200 steps turns a callback
        // that never comes into failed checks instead of a hang.
        for (int step = 0; step < 200 && !result; ++step) {
            env.runUntilIdle();
            if (!result)
                std::this_thread::yield();
        }
        seconds = (env.clock().continuous() - interruptedAt).count();
    }
    machine.pasteboards.release(name);
    // Without a callback result is empty, and nullopt then fails against the expected text here
    // and against the cancelled fallback below.
    c.checks.expect(result ? std::optional(result->first) : std::nullopt,
        std::optional<std::string>("Hi Tom, thanks for the slides"), "interrupted: the take as spoken");
    c.checks.expect(result ? printed(result->second) : std::nullopt, printed(F::cancelled()), "as cancelled");
    c.checks.expect(seconds < 0.5, true, "at once, not after the timeout");
    c.checks.expect(clipboard, std::optional<std::string>("Hi Tom, thanks for the slides"),
        "and quitting while it ran copied it to the clipboard");
}

} // namespace velmot::rephrasecheck
