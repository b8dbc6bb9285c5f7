/*
 * Checks how a rewrite ends when the model behind it is missing, failing or answering, with
 * SimLanguageModel standing in for the real one. The tests set the model's availability, queue a
 * reply or a failure, then call ended(), which runs AppleRephrase::rewrite and flattens its
 * outcome into one string. That lets a table row compare a reply, a fallback and a plain error in
 * the same way. The last test instead reads back the sessions the model recorded, to see which
 * instructions and prompts reached which session.
 */
#include "velmot/text/AppleRephrase.hpp"

#include "velmot/platform/sim/SimLanguageModel.hpp"
#include "velmot/text/RephrasePrompt.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::LMAvailability;
using platform::LMError;
using platform::LMFailure;
using platform::sim::SimLanguageModel;
using Problem = AppleRephrase::Problem;
using F = RephraseFallback;

// What a rewrite ended with: the raw reply, the fallback, or another error's text.
std::string ended(SimLanguageModel& model, RephraseStyle style = RephraseStyle::rephrase,
    const std::optional<AppleRephrase::Warm>& warm = std::nullopt)
{
    // Handlers are tried in order, so the one for F has to stand before std::exception. Behind it,
    // a fallback that derives from std::exception would be reported as "error: ".
    try {
        return "reply: " + AppleRephrase::rewrite(model, "hello there", style, warm);
    } catch (const F& fallback) {
        return "fallback: " + fallback.logged();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(AppleRephraseTest, problemsTheirDetailsAndTheShortReasons)
{
    struct Case {
        LMAvailability availability;
        std::string reason;
        std::optional<Problem> problem;
        std::string detail;
        // Shares its name with the helper: c.ended is the expected text, ended(model) the actual
        // one.
        std::string ended;
    };
    // Each unavailable state has two texts: a long one from Problem::detail() and a short one
    // inside the fallback. The given reason reaches only the long one: "battery too low" shows up
    // in the detail of the `other` row, while its fallback just says the model isn't available.
    const Case cases[] = {
        { LMAvailability::notEnabled, "", Problem { Problem::Kind::off, "" },
            "Apple Intelligence is off. Turn it on in System Settings › Apple Intelligence & Siri, or choose an "
            "oMLX model.",
            "fallback: unavailable(\"Apple Intelligence is off\")" },
        { LMAvailability::deviceNotEligible, "", Problem { Problem::Kind::unsupported, "" },
            "This Mac doesn’t support Apple Intelligence. Choose an oMLX model instead.",
            "fallback: unavailable(\"this Mac can’t run Apple’s model\")" },
        { LMAvailability::notReady, "", Problem { Problem::Kind::downloading, "" },
            "Apple’s model is still downloading. Rephrase works once it has arrived.",
            "fallback: unavailable(\"Apple’s model is still downloading\")" },
        { LMAvailability::other, "battery too low", Problem { Problem::Kind::other, "battery too low" },
            "Apple’s model isn’t available right now (battery too low).",
            "fallback: unavailable(\"Apple’s model isn’t available\")" },
        { LMAvailability::available, "", std::nullopt, "", "reply: Hi." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        SimLanguageModel model;
        model.setAvailability(c.availability, c.reason);
        // Queued for the unavailable rows too. Their expected fallback therefore shows that
        // availability decides the outcome even when a reply is waiting.
        model.queueReply("Hi.");
        EXPECT_EQ(AppleRephrase::problem(model), c.problem);
        // The available row has no problem, so there is nothing to dereference.
        if (c.problem) {
            EXPECT_EQ(c.problem->detail(), c.detail);
        }
        EXPECT_EQ(ended(model), c.ended);
    }
    // This machine has no on-device model.
    SimLanguageModel fresh;
    // A model whose availability was never set counts as unsupported. This is why the other tests
    // call setAvailability(available) before they expect a reply or a generation error.
    EXPECT_EQ(AppleRephrase::problem(fresh), (Problem { Problem::Kind::unsupported, "" }));
}

TEST(AppleRephraseTest, generationErrorsBecomeFallbacks)
{
    struct Case {
        LMError error;
        std::string ended;
    };
    // Several errors share one outcome: both busy errors read the same, and the v27 errors end
    // like their counterparts without the prefix. Only `other` is no fallback and passes on the
    // model's own message.
    const Case cases[] = {
        { LMError::exceededContextWindowSize, "fallback: failed(\"too long for Apple’s model\")" },
        { LMError::assetsUnavailable, "fallback: unavailable(\"Apple’s model is still downloading\")" },
        { LMError::guardrailViolation, "fallback: refused" },
        { LMError::unsupportedLanguageOrLocale, "fallback: failed(\"Apple’s model doesn’t support this language\")" },
        { LMError::rateLimited, "fallback: failed(\"Apple’s model is busy\")" },
        { LMError::concurrentRequests, "fallback: failed(\"Apple’s model is busy\")" },
        { LMError::refusal, "fallback: refused" },
        { LMError::v27ContextSizeExceeded, "fallback: failed(\"too long for Apple’s model\")" },
        { LMError::v27GuardrailViolation, "fallback: refused" },
        { LMError::v27Refusal, "fallback: refused" },
        { LMError::other, "error: the model hiccuped" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ended);
        SimLanguageModel model;
        model.setAvailability(LMAvailability::available);
        // Every row fails with the same message, so a fallback text in the result must come from
        // the mapping and not from the failure itself.
        model.failWith(LMFailure(c.error, "the model hiccuped"));
        EXPECT_EQ(ended(model), c.ended);
    }
}

TEST(AppleRephraseTest, aWarmSessionServesOnlyItsOwnStyle)
{
    SimLanguageModel model;
    model.setAvailability(LMAvailability::available);
    // Echoes the prompt, so the reply shows what was sent: "hello there" comes back as "re:
    // Transcript: hello there".
    model.replyWith([](const std::string& prompt) { return "re: " + prompt; });
    // Creating the warm session here makes it the model's first, sessions[0] below.
    const AppleRephrase::Warm warm { RephraseStyle::rephrase, AppleRephrase::session(model, RephraseStyle::rephrase) };

    EXPECT_EQ(ended(model, RephraseStyle::rephrase, warm), "reply: re: Transcript: hello there");
    // Gets the same warm session, but with a style that doesn't match the one it was made for.
    EXPECT_EQ(ended(model, RephraseStyle::email, warm), "reply: re: Transcript: hello there");

    const auto sessions = model.sessions();
    // One warm session plus one for the email rewrite. A third would mean that the rephrase call
    // ignored the warm session; a single one, that email reused it. ASSERT stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].instructions, RephrasePrompt::instructions(RephraseStyle::rephrase));
    // Exactly one prompt: the email transcript must not land in a session that carries the
    // rephrase instructions.
    EXPECT_EQ(sessions[0].prompts, std::vector<std::string> { "Transcript: hello there" });
    EXPECT_EQ(sessions[0].temperatures, std::vector<double> { 0.2 });
    // The email rewrite made its own session with the email instructions.
    EXPECT_EQ(sessions[1].instructions, RephrasePrompt::instructions(RephraseStyle::email));
    EXPECT_EQ(sessions[1].prompts.size(), 1u);
}

} // namespace
} // namespace velmot
