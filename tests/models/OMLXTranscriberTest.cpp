/*
 * Checks `OMLXTranscriber` as `TranscriberFactory` makes it from an `omlx:` model id. The
 * fixture's server passes each request to a `FakeOMLX`, whose answers the tests replace between
 * calls, and records it; the lines the transcriber says are collected beside it. `warmUp` first
 * asks for the status list and loads the model only if it is served, while `transcribe` uploads
 * without either step. Failures come out as `OMLX::Trouble`, a requested stop as
 * `CancellationError`.
 */
#include "velmot/models/OMLXTranscriber.hpp"

#include "FakeOMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "velmot/audio/SampleTail.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velmot {
namespace {

using loopback::Answer;
using test::FakeOMLX;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using Kind = OMLX::Trouble::Kind;

class OMLXTranscriberTest : public ::testing::Test {
protected:
    OMLXTranscriberTest()
        : server([this](const SeenRequest& request) { return omlx.answer(request); })
    {
        // The address exists only once the server is up, so it is set in the body, after the
        // members are built.
        Config::set("omlx_host", server.url());
    }

    // The registry's result is dereferenced as it is, so `id` must be one the registry knows. The
    // callbacks capture the fixture, so the transcriber must not be used after it is gone.
    std::shared_ptr<Transcriber> make(const std::string& id)
    {
        TranscriberEngines engines { env.speech(), env.speech(), env.files(), env.clock(), {},
            [this](std::string_view line) {
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            },
            [this] { return OMLX::link(env.http(), env.keychain()); }, {} };
        return TranscriberFactory::make(*ModelRegistry::find(id), engines);
    }
    // Copies under the lock, because the warm-up test calls this from the server's handler while
    // the test's own thread is still inside `warmUp`.
    std::vector<std::string> said()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Keeps the method and path of each request in order of arrival, enough to compare a whole
    // exchange with a list of strings.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> result;
        for (const auto& request : server.seen())
            result.push_back(request.method + " " + request.target);
        return result;
    }
    template <class Call> std::optional<OMLX::Trouble> troubleOf(Call call)
    {
        try {
            call();
        } catch (const OMLX::Trouble& trouble) {
            return trouble;
        }
        return std::nullopt;
    }

    platform::sim::SimEnvironment env;
    FakeOMLX omlx;
    std::mutex mutex;
    std::vector<std::string> lines;
    // Declared last on purpose: its handler calls `omlx`, and a test's hook may read `lines` under
    // `mutex`. Members are destroyed in reverse order, so the server goes before anything its
    // handler uses.
    LoopbackServer server;
};

TEST_F(OMLXTranscriberTest, theFactoryMakesItReadyWithTheServedName)
{
    // The prefix stays in `modelID` and is gone from `served`, the name the server knows.
    auto transcriber = make("omlx:whisper-large-v3");
    auto* engine = dynamic_cast<OMLXTranscriber*>(transcriber.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->modelID(), "omlx:whisper-large-v3");
    EXPECT_EQ(engine->served(), "whisper-large-v3");
    // Ready says nothing about the server: it is true before a single request, and whether the
    // model is served comes out only in `warmUp` or `transcribe`.
    EXPECT_TRUE(transcriber->isReady());
    // Made without a word to the server.
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(said().empty());
}

TEST_F(OMLXTranscriberTest, warmUpChecksTheListThenLoadsBetweenItsTwoLines)
{
    // What had been said when the load request arrived.
    std::vector<std::string> saidAtLoad;
    // Runs while the load request is being handled, so its copy shows what came before: the
    // loading line is already there and the ready line is not.
    omlx.onRequest = [&](const SeenRequest& request) {
        if (request.target.ends_with("/load"))
            saidAtLoad = said();
    };
    // The second answer is a failure and the expectations are the same. `load` swallows it, so the
    // ready line is said even then.
    for (Answer load : { Answer { 200, "{}" }, Answer { 500, R"({"error":{"message":"out of memory"}})" } }) {
        SCOPED_TRACE(load.status);
        omlx.load = load;
        lines.clear();
        // The server keeps the requests of the earlier round. In the second round this is 2, and
        // the comparison below starts at the third request.
        size_t before = server.seen().size();
        make("omlx:whisper-large-v3")->warmUp();
        EXPECT_EQ(said(), (std::vector<std::string> { "loading omlx:whisper-large-v3...", "\u2713 omlx:whisper-large-v3 ready" }));
        EXPECT_EQ(saidAtLoad, std::vector<std::string> { "loading omlx:whisper-large-v3..." });
        auto seen = targets();
        EXPECT_EQ(std::vector(seen.begin() + static_cast<ptrdiff_t>(before), seen.end()),
            (std::vector<std::string> { "GET /v1/models/status", "POST /v1/models/whisper-large-v3/load" }));
    }
}

// The list must hold the exact name with the speech type. The trouble carries the served name
// without its `omlx:` prefix, and a status reply that cannot be read keeps its own `noStatus`.
TEST_F(OMLXTranscriberTest, warmUpFailuresSayNothingAndLoadNothing)
{
    struct Case {
        std::string_view name;
        std::string status;
        OMLX::Trouble trouble;
    };
    const Case cases[] = {
        { "not served", R"({"models":[{"id":"parakeet-tdt","model_type":"audio_stt"}]})",
            OMLX::Trouble::missing("whisper-large-v3") },
        // Served, but not as a speech model; and not in another letter case.
        { "served as another kind", R"({"models":[{"id":"whisper-large-v3","model_type":"llm"}]})",
            OMLX::Trouble::missing("whisper-large-v3") },
        { "another letter case", R"({"models":[{"id":"Whisper-Large-v3","model_type":"audio_stt"}]})",
            OMLX::Trouble::missing("whisper-large-v3") },
        { "too old to say", R"({"data":[]})", OMLX::Trouble::noStatus() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        omlx.status = c.status;
        auto trouble = troubleOf([&] { make("omlx:whisper-large-v3")->warmUp(); });
        EXPECT_EQ(trouble, c.trouble);
    }
    EXPECT_STREQ(OMLX::Trouble::missing("whisper-large-v3").what(), "oMLX is not serving whisper-large-v3 any more");
    EXPECT_TRUE(said().empty());
    // Looks at the requests of all four rows together: every one asked for the status, so no
    // failed check was followed by a load.
    for (const auto& target : targets())
        EXPECT_EQ(target, "GET /v1/models/status");
}

TEST_F(OMLXTranscriberTest, aServedNameThatWouldClimbOutOfTheModelsPathIsRefusedBeforeAnyRequest)
{
    // The list does offer this name as a speech model, so a refusal cannot come from it being
    // missing.
    omlx.status = R"({"models":[{"id":"a/../../admin","model_type":"audio_stt"}]})";
    auto transcriber = make("omlx:a/../../admin");
    auto refused = OMLX::Trouble::badReply("oMLX's model name a/../../admin cannot be used in a request path");
    EXPECT_EQ(troubleOf([&] { transcriber->warmUp(); }), refused);
    // Refused here as well, although `transcribe` sends the name in the body and not in the path.
    EXPECT_EQ(troubleOf([&] { transcriber->transcribe(std::vector<float>(16000, 0.3f)); }), refused);
    EXPECT_TRUE(said().empty()) << "neither loading nor ready is said";
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(OMLXTranscriberTest, aServerThatWantsAKeyIsNeverAskedToLoad)
{
    // A server of its own that answers 401 to everything, so a load sent in spite of the first
    // refusal would show up as a second request.
    LoopbackServer locked([](const SeenRequest&) { return Answer { 401, R"({"error":{"message":"bad key"}})" }; });
    Config::set("omlx_host", locked.url());
    EXPECT_EQ(troubleOf([&] { make("omlx:whisper-large-v3")->warmUp(); }), OMLX::Trouble::needsKey());
    ASSERT_EQ(locked.seen().size(), 1u);
    EXPECT_EQ(locked.seen()[0].target, "/v1/models/status");
    EXPECT_TRUE(said().empty());

    Config::set("omlx_host", "http://127.0.0.1:" + std::to_string(loopback::closedPort()));
    EXPECT_EQ(troubleOf([&] { make("omlx:whisper-large-v3")->warmUp(); }), OMLX::Trouble::unreachable());
}

TEST_F(OMLXTranscriberTest, transcribeUploadsTheSamplesAsAWavFileForTheServedName)
{
    std::vector<float> samples = { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f };
    auto transcriber = make("omlx:mlx-community/whisper-large-v3");
    // The text comes from the fake's default transcription, which this test leaves as it is.
    EXPECT_EQ(transcriber->transcribe(samples), "hello there");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u); // no warm-up needed first
    EXPECT_EQ(seen[0].target, "/v1/audio/transcriptions");
    ASSERT_EQ(seen[0].parts.size(), 2u);
    for (const auto& part : seen[0].parts) {
        if (part.name == "model") {
            EXPECT_EQ(part.content, "mlx-community/whisper-large-v3");
        } else {
            EXPECT_EQ(part.name, "file");
            // The expected bytes come from `WAVWriter` itself at 16000 Hz. This shows that the
            // samples are uploaded unchanged at that rate, not that the WAV format is right.
            auto wav = WAVWriter::data(samples, 16000);
            EXPECT_EQ(part.content, std::string(wav.begin(), wav.end()));
        }
    }
    // Nothing is too short to send.
    EXPECT_EQ(transcriber->transcribe({}), "hello there");
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(OMLXTranscriberTest, transcriptionFailuresPassThroughUnchanged)
{
    struct Case {
        Answer answer;
        OMLX::Trouble trouble;
    };
    const Case cases[] = {
        { { 500, R"({"error":{"message":"model not loaded"}})" }, OMLX::Trouble::badReply("model not loaded") },
        { { 404, "" }, OMLX::Trouble::badReply("oMLX returned 404") },
        { { 403, "" }, OMLX::Trouble::needsKey() },
        { { 200, "{}" }, OMLX::Trouble::badReply("oMLX's reply had no text") },
    };
    auto transcriber = make("omlx:whisper-large-v3");
    // One transcriber goes through all the rows, so a failed call must leave it fit for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trouble.what());
        omlx.transcription = c.answer;
        EXPECT_EQ(troubleOf([&] { transcriber->transcribe(std::vector<float>(1600, 0.1f)); }), c.trouble);
    }
}

TEST_F(OMLXTranscriberTest, aStoppedTranscriptionIsACancellationNotAFailure)
{
    auto transcriber = make("omlx:whisper-large-v3");
    // A stop asked for before the call ends it before anything is sent.
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(transcriber->transcribe(std::vector<float>(1600, 0.1f), early.get_token()), CancellationError);
    EXPECT_TRUE(server.seen().empty());

    // Stopped while the server sits on the request.
    server.stall();
    std::stop_source stop;
    // Carries the outcome back to the test's thread: an exception that left the thread's function
    // would end the program.
    std::exception_ptr error;
    std::thread caller([&] {
        try {
            transcriber->transcribe(std::vector<float>(1600, 0.1f), stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Waits up to 2000 times 5 ms, ten seconds, for the request to arrive, so that the stop falls
    // in the middle of it and not before it.
    for (int i = 0; i < 2000 && server.seen().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.seen().size(), 1u);
    stop.request_stop();
    // Joined before the server is released, so the call has to end through the stop alone; no
    // answer can have come yet.
    caller.join();
    server.release();
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
}

TEST_F(OMLXTranscriberTest, withoutAServerToReachEveryCallIsUnreachable)
{
    // No function that gives a link is passed. The setting still points at a running server, yet
    // both calls are `unreachable` and the server hears nothing.
    TranscriberEngines engines { env.speech(), env.speech(), env.files(), env.clock(), {}, {}, {}, {} };
    auto transcriber = TranscriberFactory::make(*ModelRegistry::find("omlx:whisper-large-v3"), engines);
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(troubleOf([&] { transcriber->warmUp(); }), OMLX::Trouble::unreachable());
    EXPECT_EQ(troubleOf([&] { transcriber->transcribe(std::vector<float>(10)); }), OMLX::Trouble::unreachable());
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(OMLXTranscriberTest, troublesInTheirPlainForm)
{
    // A case with a value is written with that value in quotes, and quotes inside it are escaped:
    // `say "hi"` becomes `"say \"hi\""`. The cases without one are just their name.
    EXPECT_EQ(OMLX::Trouble::missing("whisper").plain(), R"(missing("whisper"))");
    EXPECT_EQ(OMLX::Trouble::badReply("say \"hi\"").plain(), R"(badReply("say \"hi\""))");
    EXPECT_EQ(OMLX::Trouble::unreachable().plain(), "unreachable");
    EXPECT_EQ(OMLX::Trouble::untrusted().plain(), "untrusted");
    EXPECT_EQ(OMLX::Trouble::timedOut().plain(), "timedOut");
    EXPECT_EQ(OMLX::Trouble::needsKey().plain(), "needsKey");
    EXPECT_EQ(OMLX::Trouble::noStatus().plain(), "noStatus");
}

// A failed preview pass over oMLX is logged by its case, not by the sentence meant for the user.
TEST_F(OMLXTranscriberTest, previewPassFailuresNameTheTroublesCase)
{
    omlx.transcription = { 500, R"({"error":{"message":"model not loaded"}})" };
    std::vector<std::string> noted;
    std::mutex notedMutex;
    {
        StreamingPreview preview(env.runLoop(), env.clock(), env.pool(), [&](std::string_view line) {
            // A pass runs its transcription away from the test's thread, so the log is written and
            // read under a lock.
            std::lock_guard lock(notedMutex);
            noted.emplace_back(line);
        });
        // Captured by reference in the callback below, so it has to outlive the passes of the
        // preview; both end with this block.
        std::vector<float> take(16000, 0.3f);
        preview.start([&](size_t from, size_t keep) { return SampleTail::of(take, from, keep); }, make("omlx:whisper-large-v3"), [](const std::string&) { });
        env.advance(platform::Seconds(0.7));
        preview.cancel();
        // Lets work already under way finish while the preview and the samples still exist, and
        // before the log is read.
        env.runUntilIdle();
    }
    std::lock_guard lock(notedMutex);
    EXPECT_EQ(noted, std::vector<std::string> { R"(preview pass failed: badReply("model not loaded"))" });
}

} // namespace
} // namespace velmot
