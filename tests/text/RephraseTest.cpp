#include "velmot/text/Rephrase.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace velmot {
namespace {

using F = RephraseFallback;
using namespace std::chrono_literals;

TEST(RephraseFallbackTest, reasonsAndLogForms)
{
    struct Case {
        F fallback;
        std::string reason;
        std::string logged;
    };
    const std::string sixty(60, 'x');
    const Case cases[] = {
        { F::unavailable("oMLX isn’t answering"), "oMLX isn’t answering", "unavailable(\"oMLX isn’t answering\")" },
        { F::failed("model not loaded"), "couldn’t rephrase: model not loaded", "failed(\"model not loaded\")" },
        { F::failed("model 'mlx-community/Qwen3-30B-A3B-Instruct-2507-4bit' is not loaded; load it from the oMLX "
                    "dashboard or the admin API first"),
            "couldn’t rephrase: model 'mlx-community/Qwen3-30B-A3B-Instruct-2507-4bit' is n…",
            "failed(\"model 'mlx-community/Qwen3-30B-A3B-Instruct-2507-4bit' is not loaded; load it from the oMLX "
            "dashboard or the admin API first\")" },
        { F::failed(sixty), "couldn’t rephrase: " + sixty, "failed(\"" + sixty + "\")" },
        // The cut piece loses the blank it ends on; characters, not bytes, are counted.
        { F::failed(std::string(58, 'a') + " bcd"), "couldn’t rephrase: " + std::string(58, 'a') + "…",
            "failed(\"" + std::string(58, 'a') + " bcd\")" },
        { F::failed("ä" + std::string(60, 'b')), "couldn’t rephrase: ä" + std::string(58, 'b') + "…",
            "failed(\"ä" + std::string(60, 'b') + "\")" },
        { F::failed("said \"no\"\n"), "couldn’t rephrase: said \"no\"\n", "failed(\"said \\\"no\\\"\\n\")" },
        { F::kept("the rewrite dropped 4.500"), "the rewrite dropped 4.500", "kept(\"the rewrite dropped 4.500\")" },
        { F::timedOut(), "rephrasing took too long", "timedOut" },
        { F::refused(), "the model declined to rewrite it", "refused" },
        { F::empty(), "the model sent nothing back", "empty" },
        { F::truncated(), "the rewrite was cut short", "truncated" },
        { F::cancelled(), "Rephrase cancelled", "cancelled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(c.fallback.reason(), c.reason);
        EXPECT_EQ(c.fallback.logged(), c.logged);
    }
    EXPECT_EQ(F::failed("a"), F::failed("a"));
    EXPECT_NE(F::failed("a"), F::unavailable("a"));
    EXPECT_NE(F::failed("a"), F::failed("b"));
}

TEST(RephraseCleanTest, stripsWhatChatModelsWrapAroundARewrite)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Here is the rewritten text:\n\nI think we should move the call.", "I think we should move the call." },
        { "Sure! Here's the email:\n\nHi Anna,\n\nThanks.", "Hi Anna,\n\nThanks." },
        { "Hier ist die überarbeitete Fassung:\n\nIch komme morgen.", "Ich komme morgen." },
        { "Rewrite: I think we should move the call.", "I think we should move the call." },
        { "Transcript: The app crashed.", "The app crashed." },
        { "Subject: Q3 figures\n\nHi Tom,\n\nCould you send them?", "Hi Tom,\n\nCould you send them?" },
        { "Betreff: Termin", "" },
        { "\"I think so.\"", "I think so." },
        { "„Ich komme morgen.“", "Ich komme morgen." },
        { "«Oui.»", "Oui." },
        { "\"Hi,\" he said, \"thanks.\"", "\"Hi,\" he said, \"thanks.\"" },
        { "**Hi Tom,**\n\nThanks for the __slides__.", "Hi Tom,\n\nThanks for the slides." },
        { "## Update\nThe build is green.", "Update\nThe build is green." },
        { "```\nThe build is green.\n```", "The build is green." },
        { "```text  \nThe build is green.\n```", "The build is green." },
        { "<think>short</think>\nThe build is green.", "The build is green." },
        { "<think>a\nb</think>", "" },
        { "Here are the three points:\n- budget\n- launch", "Here are the three points:\n- budget\n- launch" },
        { "snake_case_name and #1 priority", "snake_case_name and #1 priority" },
        { "Transcript: so um the build failed\nRewrite: The build failed.", "The build failed." },
        { "Example 1\nTranscript: Hi Tom, um, thanks.\nRewrite: Hi Tom, thanks.\n\nExample 2\nTranscript: hallo "
          "anna\nRewrite: Hallo Anna,\n\ndanke.",
            "Hallo Anna,\n\ndanke." },
        { "Transcript: x\nrewrite :  Done.", "Done." },
        { "Use `make` here.", "Use make here." },
        { "\"", "\"" },
        { "   ", "" },
    };
    for (const auto& [reply, cleaned] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(Rephrase::clean(reply), cleaned);
    }
}

// The steps written out by hand give what their patterns give, on the edges of each pattern.
TEST(RephraseCleanTest, theHandWrittenStepsGiveWhatTheirPatternsGive)
{
    using Step = std::string (*)(std::string_view);
    struct Case {
        const char* name;
        Step step;
        const char* pattern;
        const char16_t* replacement;
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        { "reasoning", Rephrase::Steps::withoutThinking, R"((?s)<think>.*?</think>)", u"",
            { "<think>a</think>b", "<think><think>a</think></think>", "<think>\n</think><think>", "<think>x",
                "a</think><think>b</think>c<think>", "" } },
        { "lead-in", Rephrase::Steps::withoutLeadIn,
            R"((?i)^(?:here|sure|certainly|of course|okay|ok|gerne|klar|hier|natürlich)\b[^\n]*(?:rewrit|rephras|revis|version|e-?mail|text|shorter|condens|überarbeit|umformul|kürzer|fassung)[^\n]*:[ \t]*\n+)",
            u"",
            { "Sure, the text:\n\nHi", "Sure text: \t\nHi", "Surely the text:\nHi", "Okay, the e-mail: x:\nHi",
                "OKAY TEXT:\n", "Here: text\nHi", "Here is text:", "ok:text:\nHi", "natürlich, die Fassung:\n\nHallo",
                "Here the email\n:\nHi", "\nSure text:\n" } },
        { "bold", Rephrase::Steps::withoutBold, R"(\*\*(.+?)\*\*)", u"$1",
            { "**a**", "****", "*****", "**a\nb**", "**\U0001F600**", "** **x** y**", "**a**b**c**", "**\r**x**",
                "a**", "**a** **b", "**\u2028** **c**" } },
        { "underscore bold", Rephrase::Steps::withoutUnderscoreBold, R"((?<![\w_])__(.+?)__(?![\w_]))", u"$1",
            { "__a__", "x__a__", "__a__x", "___a___", "__a__ __b__", "__a__b__ c", "é__a__", "__a\n__", " __a __a",
                "__\u00e9__.", "__a__\u0301", "a __b__1 c__ d" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unicode::Pattern pattern(c.pattern);
        ASSERT_TRUE(pattern.valid());
        for (const auto& input : c.inputs) {
            SCOPED_TRACE(input);
            auto expected = unicode::toUtf8(pattern.replaceAll(unicode::fromUtf8(input), icu::UnicodeString(c.replacement)));
            EXPECT_EQ(c.step(input), expected);
        }
    }
}

TEST(RephraseDeclinesTest, refusalsOfTheModelButNotOfTheSpeaker)
{
    struct Case {
        const char* reply;
        const char* spoken;
        bool declines;
    };
    const Case cases[] = {
        { "I'm sorry I missed your call.", "Um, so, I’m sorry I missed your call", false },
        { "Sorry, I missed your call.", "so sorry I missed your call", false },
        { "Unfortunately, I can't make it on Friday.", "unfortunately I can't make it on Friday", false },
        { "I cannot attend on Friday.", "I, um, I cannot attend on Friday", false },
        { "Es tut mir leid, dabei kann ich nicht helfen.", "Also das Angebot ist zu teuer", true },
        { "As an AI language model, I cannot rewrite this.", "the build", true },
        { "As a language model I can't do that.", "the build", true },
        { "I can't help with that request.", "the build", true },
        { "I cannot rewrite this text.", "the build", true },
        { "I’m unable to assist with this.", "the build", true },
        { "Ich kann diesen Text leider nicht für Sie überarbeiten.", "das Angebot", true },
        { "Ich kann das leider nicht umformulieren.", "das Angebot", true },
        { "Ich kann dies nicht bearbeiten.", "das Angebot", true },
        { "Sorry, it's late, but here is the update.", "the update", false },
        { "I can't make it on Friday.", "the build", false },
        { "I'm unable to attend the review.", "the build", false },
        { "Ich kann das morgen erledigen.", "das Angebot", false },
        { "Ich kann am Freitag leider nicht kommen.", "das Angebot", false },
        { "Ich kann das leider nicht bis Freitag schaffen.", "das Angebot", false },
        { "As a team we can ship it on Friday.", "the build", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(Rephrase::declines(c.reply, c.spoken), c.declines);
    }
}

// Blocks until cancelled, as a model that never answers; counts the cancellations.
struct Silent {
    std::shared_ptr<std::atomic<int>> cancelled = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);

    Rephrase::Engine engine() const
    {
        return [cancelled = cancelled, started = started](std::stop_token stop) -> std::string {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            started->store(true);
            wake.wait(lock, stop, [] { return false; });
            ++*cancelled;
            throw std::runtime_error("cancelled");
        };
    }
};

class RephraseRaceTest : public ::testing::Test {
protected:
    // Waits (in real time, briefly) until the race's timer is parked on the clock.
    void awaitTimer()
    {
        while (!env_.clock().nextSleeperDue())
            std::this_thread::yield();
    }

    static void awaitCount(const std::atomic<int>& count, int value)
    {
        while (count.load() < value)
            std::this_thread::yield();
    }

    platform::sim::SimEnvironment env_;
};

TEST_F(RephraseRaceTest, aModelThatNeverAnswersEndsAtTheTimeOut)
{
    Silent silent;
    auto race = RephraseRace::make();
    auto result = std::async(std::launch::async,
        [&] { return Rephrase::outcome("so um the build", 15, race, env_.clock(), silent.engine()); });
    awaitTimer();
    env_.clock().advance(14s);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    env_.clock().advance(1s);
    EXPECT_EQ(result.get(), std::make_pair(std::string("so um the build"), std::optional(F::timedOut())));
    awaitCount(*silent.cancelled, 1);
}

TEST_F(RephraseRaceTest, escapeEndsTheRaceAtOnce)
{
    Silent silent;
    auto race = RephraseRace::make();
    auto result = std::async(
        std::launch::async, [&] { return Rephrase::outcome("spoken", 15, race, env_.clock(), silent.engine()); });
    awaitTimer();
    race->finish(F::cancelled());
    EXPECT_EQ(result.get(), std::make_pair(std::string("spoken"), std::optional(F::cancelled())));
    awaitCount(*silent.cancelled, 1);
    // The timer went with the race: nothing is left sleeping.
    EXPECT_EQ(env_.clock().nextSleeperDue(), std::nullopt);
}

TEST_F(RephraseRaceTest, anEarlyResultReturnsAtOnceAndStaysTheResult)
{
    auto race = RephraseRace::make();
    const auto [text, fallback] = Rephrase::outcome(
        "spoken", 15, race, env_.clock(), [](std::stop_token) { return std::string("Rewrite: Hi."); });
    EXPECT_EQ(text, "Hi.");
    EXPECT_EQ(fallback, std::nullopt);
    race->finish(F::cancelled());
    EXPECT_TRUE(race->decided());

    // Decided before run waits: run answers with it without starting to wait.
    auto early = RephraseRace::make();
    early->finish(F::cancelled());
    early->finish(std::string("late"));
    const auto result = early->run(env_.clock(), 15, [](std::stop_token) -> RephraseResult { return "work"; });
    EXPECT_EQ(result, RephraseResult(F::cancelled()));
}

TEST_F(RephraseRaceTest, workFailuresBecomeFallbacks)
{
    struct Case {
        const char* name;
        Rephrase::Engine work;
        F expected;
    };
    const Case cases[] = {
        { "fallback thrown", [](std::stop_token) -> std::string { throw F::truncated(); }, F::truncated() },
        { "other error", [](std::stop_token) -> std::string { throw std::runtime_error("socket closed"); },
            F::failed("socket closed") },
        { "empty", [](std::stop_token) { return std::string("  \n"); }, F::empty() },
        { "only reasoning", [](std::stop_token) { return std::string("<think>hmm</think>"); }, F::empty() },
        { "refusal", [](std::stop_token) { return std::string("I cannot rewrite this text."); }, F::refused() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, fallback] = Rephrase::outcome("the spoken take", 15, RephraseRace::make(), env_.clock(), c.work);
        EXPECT_EQ(text, "the spoken take");
        EXPECT_EQ(fallback, c.expected);
    }
}

TEST_F(RephraseRaceTest, threadsFinishingTogetherGiveOneResult)
{
    for (int round = 0; round < 20; ++round) {
        Silent silent;
        auto race = RephraseRace::make();
        auto result = std::async(std::launch::async, [&] {
            return race->run(env_.clock(), 15, [engine = silent.engine()](std::stop_token stop) -> RephraseResult {
                try {
                    return engine(stop);
                } catch (...) {
                    return F::cancelled();
                }
            });
        });
        awaitTimer();
        constexpr int kThreads = 8;
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int n = 0; n < kThreads; ++n)
            threads.emplace_back([&, n] {
                start.arrive_and_wait();
                race->finish(std::to_string(n));
            });
        for (auto& thread : threads)
            thread.join();
        const auto decided = result.get();
        ASSERT_TRUE(std::holds_alternative<std::string>(decided));
        // Whoever came first stays the result.
        race->finish(std::string("late"));
        EXPECT_NE(std::get<std::string>(decided), "late");
        awaitCount(*silent.cancelled, 1);
    }
}

} // namespace
} // namespace velmot
