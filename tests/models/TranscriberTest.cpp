/*
 * Runs the Parakeet and Whisper engines made by TranscriberFactory against a simulated platform
 * whose speech engine, files, network and clock the tests control. The fixture hands that
 * simulation to an engine, collects the lines it says and runs warm-ups on workers, because a
 * warm-up blocks while virtual time has to move on. A test sets up the disk, the delays and the
 * failures first, then warms up or transcribes, and last reads the counters, the lines and the
 * record of downloads. The final two suites need no simulation: one checks Whisper's text
 * clean-up, the other races readers of the holder against a real writer thread.
 */
#include "StandardErrorWrites.hpp"
#include "models/ModelFixtures.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/models/WhisperTranscriber.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <atomic>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <stop_token>
#include <thread>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::ParakeetVersion;
using platform::sim::SimSpeech;
using Op = SimSpeech::Op;

// Free bytes on the simulated home, 100 GB, so that the space test before a download passes unless
// a test lowers it.
constexpr int64_t kPlenty = 100'000'000'000;

// Every sample has the same level, and level 0 makes a silent recording. Going by the 0.3 s limit
// tested below, 4800 samples are 0.3 s, so 16000 are one second.
std::vector<float> speech(size_t count, float level = 0.3f) { return std::vector<float>(count, level); }

class TranscriberTest : public ::testing::Test {
protected:
    TranscriberTest() { env.files().setAvailable(env.home(), kPlenty); }

    // The members are filled by position: the one simulated speech engine takes the first two
    // places, and empty braces leave a place at its default. The callback captures `this`, so an
    // engine must not speak once the fixture is gone.
    TranscriberEngines engines(std::stop_token stop = {})
    {
        return { env.speech(), env.speech(), env.files(), env.clock(), {},
            [this](std::string_view line) {
                // Engines speak from worker threads while the test reads on its own, so both sides
                // take the lock. The view is copied into a string, as it may not outlive the call.
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            },
            {}, std::move(stop) };
    }
    // The result of `find` is dereferenced unchecked, so `id` must be one the registry knows.
    std::shared_ptr<Transcriber> make(const std::string& id) { return TranscriberFactory::make(*ModelRegistry::find(id), engines()); }
    // Warms up on a worker while the main sequence moves virtual time; the error, if any.
    std::exception_ptr warm(Transcriber& transcriber)
    {
        // A throw inside the worker comes out of runBlocking on this thread and is handed back as
        // a pointer, so a test can compare its text or kind. Null means that the warm-up returned
        // normally.
        try {
            runBlocking([&] { transcriber.warmUp(); });
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // A warm-up begun on a worker: `failure` holds what it threw once `done`.
    struct Warming {
        std::atomic<bool> done = false;
        std::exception_ptr failure;
    };
    // Unlike `warm`, this returns at once, so that a test can advance the clock and request a stop
    // while the warm-up is midway.
    std::shared_ptr<Warming> startWarmUp(std::shared_ptr<Transcriber> transcriber)
    {
        auto warming = std::make_shared<Warming>();
        // Both pointers are captured by value, which keeps the engine and the result alive for the
        // worker even if an ASSERT ends the test early.
        env.pool().post([transcriber, warming] {
            try {
                transcriber->warmUp();
            } catch (...) {
                warming->failure = std::current_exception();
            }
            // `failure` is a plain pointer, so this atomic store must come after it is written: a
            // test that reads `done` as true then sees the finished value, while reading `failure`
            // sooner would be a data race.
            warming->done = true;
        });
        return warming;
    }
    std::vector<std::string> said()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    // The tests expect an id here for a model that a warm-up downloaded, and none for a model it
    // found on disk.
    static std::set<std::string> recorded() { return DownloadedModels::recorded(DownloadedModels::url()); }

    platform::sim::SimEnvironment env;
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Success gets words of its own, so that comparing it with an expected sentence fails with a
// readable difference.
std::string describe(const std::exception_ptr& error)
{
    if (!error)
        return "no error";
    return ModelFailure::text(error);
}

TEST_F(TranscriberTest, theFactoryMakesTheEngineOfEachModelNotReadyAndServedNames)
{
    for (const auto& model : ModelRegistry::shared()) {
        SCOPED_TRACE(model.id);
        auto transcriber = TranscriberFactory::make(model, engines());
        EXPECT_FALSE(transcriber->isReady());
        if (model.engine == Engine::whisper)
            EXPECT_NE(dynamic_cast<WhisperTranscriber*>(transcriber.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<ParakeetTranscriber*>(transcriber.get()), nullptr);
    }
    // Making an engine must not start a load, or a "loading" line would be here already.
    EXPECT_TRUE(said().empty());
    // The prefix ends at the first colon, so `omlx:a:b` serves `a:b`. An id without the prefix, or
    // with nothing after it, comes back whole, so the name is never empty in these cases.
    EXPECT_EQ(TranscriberFactory::servedName("omlx:qwen"), "qwen");
    EXPECT_EQ(TranscriberFactory::servedName("omlx:"), "omlx:");
    EXPECT_EQ(TranscriberFactory::servedName("qwen"), "qwen");
    EXPECT_EQ(TranscriberFactory::servedName("omlx:a:b"), "a:b");
}

TEST_F(TranscriberTest, aMissingParakeetModelDownloadsLoadsAndIsRecorded)
{
    auto model = *ModelRegistry::find("parakeet-tdt-0.6b");
    auto transcriber = make(model.id);
    std::atomic<bool> done = false;
    env.pool().post([&] {
        transcriber->warmUp();
        done = true;
    });
    // Virtual seconds. A download that grows evenly over 4 to 5 s is 0.4 to 0.5 done by now, which
    // fits the bounds below; the 4 s added later carry it past its end.
    env.advance(2s);
    // The download grows real files: progress reads them.
    auto fraction = model.downloadedFraction(env.files());
    ASSERT_TRUE(fraction.has_value());
    EXPECT_GT(*fraction, 0.3);
    EXPECT_LT(*fraction, 0.5);
    EXPECT_FALSE(transcriber->isReady());
    env.advance(4s);
    env.runUntilIdle();
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(said(), (std::vector<std::string> { "loading parakeet-tdt-0.6b...", "\u2713 parakeet-tdt-0.6b ready" }));
    // The id names no version, but its files lie in a folder ending in `-v3`.
    EXPECT_TRUE(std::filesystem::exists(model.weightsURL()->parent_path() / "parakeet-tdt-0.6b-v3/Encoder.mlmodelc"));
    EXPECT_TRUE(model.isWhole(env.files()));
    EXPECT_EQ(env.speech().downloads(), 1);
    // The histories in these tests fit two entries for each load attempt: the mode it ran in, then
    // the return to online. Here the first is already online, because the files had to be fetched.
    EXPECT_EQ(env.speech().offlineHistory(), (std::vector<bool> { false, false }));
    EXPECT_EQ(recorded(), std::set<std::string> { "parakeet-tdt-0.6b" });

    // Ready: a second warm-up does nothing and says nothing.
    EXPECT_EQ(warm(*transcriber), nullptr);
    EXPECT_EQ(said().size(), 2u);
    EXPECT_EQ(env.speech().loads(), 1);
}

TEST_F(TranscriberTest, theEnginesStopEndsAWarmUpMidDownloadWithoutSayingItIsReady)
{
    for (std::string id : { "parakeet-tdt-0.6b", "whisper-large-v3-turbo" }) {
        SCOPED_TRACE(id);
        // Both ids run in one fixture, so the first engine's lines must go before the second is
        // judged.
        lines.clear();
        auto model = *ModelRegistry::find(id);
        std::stop_source stop;
        auto transcriber = TranscriberFactory::make(model, engines(stop.get_token()));
        auto warming = startWarmUp(transcriber);
        env.advance(1s);
        // Without this the stop might land before the first byte, and the test would pass without
        // ever interrupting a download.
        ASSERT_GT(model.downloadedFraction(env.files()).value_or(0), 0.0) << "the download is under way";
        stop.request_stop();
        env.runUntilIdle();
        ASSERT_TRUE(warming->done.load());
        // Comparing texts also catches a warm-up that succeeded, since `describe` then gives "no
        // error".
        EXPECT_EQ(describe(warming->failure), ModelFailure::text(std::make_exception_ptr(CancellationError())));
        EXPECT_EQ(said(), std::vector<std::string> { "loading " + id + "..." });
        EXPECT_FALSE(transcriber->isReady());
        EXPECT_FALSE(model.isWhole(env.files()));
        EXPECT_TRUE(recorded().empty());
        // Stopped before it began, a warm-up fetches nothing.
        EXPECT_EQ(describe(warm(*transcriber)), ModelFailure::text(std::make_exception_ptr(CancellationError())));
        // The token stays stopped for good, so the second warm-up ends before it even says that it
        // is loading.
        EXPECT_EQ(said().size(), 1u);
    }
}

// Wherever a Parakeet warm-up waits on its way to the model, the engines' stop ends it there,
// long before the wait would: while Quarvelin keeps its models locked (a copy would wait 30 s for
// it), and while the engine reads the model's files.
TEST_F(TranscriberTest, theEnginesStopEndsAParakeetWarmUpWhereverItWaits)
{
    struct Road {
        std::string name;
        std::function<void()> arrange;
        std::function<bool()> waiting; // the warm-up has reached the wait
    };
    const std::string id = "parakeet-tdt-0.6b";
    auto quarvelin = ParakeetTranscriber::quarvelinModels();
    // -1 means that no lock is held. Closing the descriptor releases the lock, and the exchange
    // back to -1 keeps the second case from closing a number that may belong to another file by
    // then.
    int locked = -1;
    const std::vector<Road> roads = {
        { "quarvelinLocked",
            [&] {
                test::writeQuarvelinCopy(quarvelin / "parakeet-tdt-0.6b-v3", ParakeetVersion::v3);
                // A flock belongs to the open file, not to the process, so this descriptor shuts
                // out another open of the same folder even from within this test. LOCK_NB makes a
                // lock already taken fail the assertion instead of hanging the test.
                locked = ::open(quarvelin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0); // Quarvelin writing its models
            },
            [] { return true; } },
        { "filesLoading",
            [&] {
                env.speech().installModel(id);
                // Far longer than the 1 s the test advances, so the load is still running when the
                // stop arrives.
                env.speech().latency(Op::load, 60s);
            },
            [&] { return env.speech().loads() == 1; } },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        lines.clear();
        road.arrange();
        std::stop_source stop;
        auto transcriber = TranscriberFactory::make(*ModelRegistry::find(id), engines(stop.get_token()));
        ::testing::internal::CaptureStderr();
        auto warming = startWarmUp(transcriber);
        env.advance(1s);
        ASSERT_TRUE(road.waiting());
        ASSERT_FALSE(warming->done.load());
        stop.request_stop();
        env.runUntilIdle();
        // This has to be read before the lock is released or the clock moves again: after that, a
        // warm-up that ignored the stop would end too.
        bool endedAtOnce = warming->done.load();
        // A warm-up that went on waiting is let go, so that the case ends either way.
        if (locked >= 0)
            ::close(std::exchange(locked, -1));
        // 61 s outlasts both the 30 s wait for the lock and the 60 s load, so no warm-up runs on
        // into the next case.
        if (!endedAtOnce)
            env.advance(61s);
        auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(endedAtOnce);
        EXPECT_EQ(describe(warming->failure), ModelFailure::text(std::make_exception_ptr(CancellationError())));
        EXPECT_EQ(said(), std::vector<std::string> { "loading " + id + "..." });
        // Nothing of the copy it gave up is told either.
        EXPECT_EQ(log, "");
        EXPECT_FALSE(transcriber->isReady());
    }
}

TEST_F(TranscriberTest, aParakeetModelOnDiskLoadsOfflineAndIsNotRecorded)
{
    env.speech().installModel("parakeet-tdt-0.6b-v2");
    auto transcriber = make("parakeet-tdt-0.6b-v2");
    EXPECT_EQ(warm(*transcriber), nullptr);
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(env.speech().downloads(), 0);
    // The files are there, so the one load runs offline and the mode is then switched back.
    EXPECT_EQ(env.speech().offlineHistory(), (std::vector<bool> { true, false }));
    // What was not downloaded here must stay out of the record, because the uninstaller counts the
    // folders of unrecorded models as belonging to others.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(TranscriberTest, damagedParakeetFilesAreDownloadedOnceMore)
{
    env.speech().installModel("parakeet-tdt-0.6b");
    env.speech().damage(ParakeetVersion::v3);
    auto transcriber = make("parakeet-tdt-0.6b");
    EXPECT_EQ(warm(*transcriber), nullptr);
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(env.speech().downloads(), 1);
    // Two attempts of two entries each: the offline load fails on the damaged files, then an
    // online one fetches them again, which is the single download counted above.
    EXPECT_EQ(env.speech().offlineHistory(), (std::vector<bool> { true, false, false, false }));
}

TEST_F(TranscriberTest, anOfflineLoadThatFailsOnValidFilesPassesTheFirstErrorOn)
{
    env.speech().installModel("parakeet-tdt-0.6b");
    // The error hits just the next load. The files themselves are valid, so fetching them again
    // would not help, and the test expects no download.
    env.speech().failNext(Op::load, std::make_exception_ptr(Error("engine: cannot map weights")));
    auto transcriber = make("parakeet-tdt-0.6b");
    EXPECT_EQ(describe(warm(*transcriber)), "engine: cannot map weights");
    EXPECT_EQ(env.speech().downloads(), 0);

    // A validity test that throws is the failure.
    env.speech().damage(ParakeetVersion::v3);
    // Damage alone would lead to a new download, as in the test above. Here the test for damage
    // fails itself, and EIO tells its error apart from the load's.
    env.speech().failNext(Op::isValid, std::make_exception_ptr(PosixError("open", EIO)));
    try {
        std::rethrow_exception(warm(*transcriber));
    } catch (const PosixError& e) {
        EXPECT_EQ(e.code(), EIO);
    } catch (...) {
        ADD_FAILURE() << "not the validity test's error";
    }
    EXPECT_FALSE(transcriber->isReady());
}

TEST_F(TranscriberTest, offlineAndFullDiskDownloadsFailWithTheirSentences)
{
    for (const char* id : { "parakeet-tdt-0.6b", "whisper-small.en" }) {
        SCOPED_TRACE(id);
        auto model = *ModelRegistry::find(id);
        // The counter runs on across both ids: it is 0 here for the first and 1 for the second,
        // whose own download brings it to the 2 checked at the end.
        int downloads = env.speech().downloads();
        env.network().setOnline(false);
        auto transcriber = make(id);
        EXPECT_EQ(describe(warm(*transcriber)),
            "this Mac is offline. Velmot downloads it as soon as the Mac is back online.");
        EXPECT_FALSE(transcriber->isReady());

        // The disk is checked before anything is fetched, also while offline.
        env.files().setAvailable(env.home(), 100'000'000);
        auto error = warm(*transcriber);
        // The network is still off, so getting diskFull rather than the offline sentence shows
        // which test comes first.
        EXPECT_EQ(ModelFailure::kind(error), ModelFailure::Kind::diskFull);
        EXPECT_FALSE(model.isDownloaded());
        EXPECT_EQ(env.speech().downloads(), downloads);

        // A failed load says it began and nothing more.
        const std::string loading = std::string("loading ") + id + "...";
        // One line for the offline failure and one for the full disk.
        EXPECT_EQ(said(), std::vector<std::string>(2, loading));

        // After the failures the next warm-up loads from the start.
        env.network().setOnline(true);
        env.files().setAvailable(env.home(), kPlenty);
        EXPECT_EQ(warm(*transcriber), nullptr);
        EXPECT_TRUE(transcriber->isReady());
        EXPECT_EQ(recorded().count(id), 1u);
        EXPECT_EQ(said(), (std::vector<std::string> { loading, loading, loading, std::string("\u2713 ") + id + " ready" }));
        lines.clear();
    }
    EXPECT_EQ(env.speech().downloads(), 2);
}

TEST_F(TranscriberTest, fetchesOfTwoParakeetEnginesRunOneAfterTheOther)
{
    auto english = make("parakeet-tdt-0.6b-v2");
    auto multilingual = make("parakeet-tdt-0.6b");
    env.pool().post([&] { english->warmUp(); });
    env.pool().post([&] { multilingual->warmUp(); });
    // Each download alone takes under 5 s; one after the other they take over 9 s.
    env.advance(6s);
    // Side by side, both downloads would be done by 6 s and the sum would be 2. Which engine goes
    // first is up to the workers, so only the sum is checked.
    EXPECT_EQ(int(english->isReady()) + int(multilingual->isReady()), 1);
    env.advance(4s);
    env.runUntilIdle();
    EXPECT_TRUE(english->isReady());
    EXPECT_TRUE(multilingual->isReady());
}

TEST_F(TranscriberTest, aFailedFetchDoesNotStopTheNextOne)
{
    // The time-out strikes whichever engine fetches first, so the checks below count outcomes
    // instead of naming an engine.
    env.speech().failNext(Op::download, std::make_exception_ptr(UrlError(UrlError::kTimedOut)));
    auto english = make("parakeet-tdt-0.6b-v2");
    auto multilingual = make("parakeet-tdt-0.6b");
    std::atomic<int> failed = 0;
    for (auto* engine : { english.get(), multilingual.get() })
        env.pool().post([&failed, engine] {
            try {
                engine->warmUp();
            } catch (const UrlError&) {
                ++failed;
            }
        });
    env.advance(6s);
    env.runUntilIdle();
    EXPECT_EQ(failed.load(), 1);
    // A failed fetch has to give up its turn. If it kept it, the other engine would still be
    // waiting and the sum would be 0.
    EXPECT_EQ(int(english->isReady()) + int(multilingual->isReady()), 1);
}

TEST_F(TranscriberTest, overlappingWarmUpsMakeOneLoadAndShareItsOutcome)
{
    env.speech().installModel("whisper-base.en");
    // The delay keeps the first load running while the second caller arrives; without it the two
    // warm-ups might not overlap.
    env.speech().latency(Op::load, 2s);
    env.speech().failNext(Op::load, std::make_exception_ptr(Error("engine: no GPU")));
    auto transcriber = make("whisper-base.en");
    std::atomic<int> failures = 0;
    for (int i = 0; i < 2; ++i)
        env.pool().post([&] {
            try {
                transcriber->warmUp();
            } catch (const Error&) {
                ++failures;
            }
        });
    env.advance(3s);
    env.runUntilIdle();
    // One injected error and one load, yet both callers fail: the second joined the load under way
    // and got its outcome.
    EXPECT_EQ(failures.load(), 2);
    EXPECT_EQ(env.speech().loads(), 1);
    EXPECT_EQ(said(), std::vector<std::string> { "loading whisper-base.en..." });
    EXPECT_FALSE(transcriber->isReady());

    // A failure is not kept. These three calls share one new load, which brings the count to 2 and
    // adds one "loading" line and one "ready" line.
    for (int i = 0; i < 3; ++i)
        env.pool().post([&] { transcriber->warmUp(); });
    env.advance(3s);
    env.runUntilIdle();
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(env.speech().loads(), 2);
    EXPECT_EQ(said(),
        (std::vector<std::string> { "loading whisper-base.en...", "loading whisper-base.en...", "\u2713 whisper-base.en ready" }));
}

TEST_F(TranscriberTest, whisperWaitsForTheMoveAndNeedsAnEngineName)
{
    auto model = *ModelRegistry::find("whisper-base.en");
    auto withMove = engines();
    // Runs on the warm-up's worker, hence the lock. Writing into the same list as the engine's
    // lines lets their order show that the wait comes before the load.
    withMove.waitForModelMove = [this] {
        std::lock_guard lock(mutex);
        lines.emplace_back("moved");
    };
    auto transcriber = TranscriberFactory::make(model, withMove);
    EXPECT_EQ(warm(*transcriber), nullptr);
    EXPECT_EQ(said(), (std::vector<std::string> { "moved", "loading whisper-base.en...", "\u2713 whisper-base.en ready" }));
    EXPECT_EQ(recorded(), std::set<std::string> { "whisper-base.en" });

    // `model` is a copy, so the registry's entry keeps its name.
    model.whisperModelID.reset();
    auto nameless = TranscriberFactory::make(model, engines());
    auto error = warm(*nameless);
    try {
        std::rethrow_exception(error);
    } catch (const TranscriberError& e) {
        EXPECT_EQ(e.code(), TranscriberError::Code::missingEngineID);
    }
    // The nameless engine fails before it says that it is loading, so the three lines of the first
    // one are all there are.
    EXPECT_EQ(said().size(), 3u);
}

TEST_F(TranscriberTest, aWhisperModelWholeOnDiskSkipsTheSpaceTestAndIsNotRecorded)
{
    env.speech().installModel("whisper-large-v3-turbo");
    // Far too little for a download: if the space were tested, the warm-up would fail as on a full
    // disk.
    env.files().setAvailable(env.home(), 1000);
    auto transcriber = make("whisper-large-v3-turbo");
    EXPECT_EQ(warm(*transcriber), nullptr);
    EXPECT_EQ(env.speech().downloads(), 0);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(TranscriberTest, theLoadLinesOnStandardErrorAreEachOneWrite)
{
    env.speech().installModel("whisper-base.en");
    // The local variable hides the method of the same name, hence `this->`.
    auto engines = this->engines();
    // With no callback set, the engine writes its lines to standard error.
    engines.say = {};
    auto transcriber = TranscriberFactory::make(*ModelRegistry::find("whisper-base.en"), engines);
    test::StandardErrorWrites writes;
    EXPECT_EQ(warm(*transcriber), nullptr);
    // Each element is one write, so the newline has to go out together with its line.
    EXPECT_EQ(writes.take(), (std::vector<std::string> { "loading whisper-base.en...\n", "\u2713 whisper-base.en ready\n" }))
        << "a line in pieces lets another thread's line in between";
}

TEST_F(TranscriberTest, transcriptionsComeFromTheScript)
{
    env.speech().installModel("parakeet-tdt-0.6b");
    env.speech().installModel("whisper-base.en");
    auto parakeet = make("parakeet-tdt-0.6b");
    auto whisper = make("whisper-base.en");
    // The scripts are used up in the order of the calls: this one by Parakeet, the next by
    // Whisper, whose pieces are joined into one text.
    env.speech().willHear("  hello world \n");
    env.speech().willHear(std::vector<std::string> { "[BLANK_AUDIO]", "so (coughs) it *music* goes" });
    // A transcription of an engine not warmed up loads it first.
    EXPECT_EQ(runBlocking([&] { return parakeet->transcribe(speech(16000)); }), "hello world");
    EXPECT_EQ(runBlocking([&] { return whisper->transcribe(speech(16000)); }), "so it goes");
    EXPECT_EQ(runBlocking([&] { return whisper->transcribe(speech(16000, 0.0f)); }), "");
    EXPECT_EQ(runBlocking([&] { return parakeet->transcribe(speech(4800, 0.0f)); }), "");
    // All four calls reached the engine, so silence is not filtered out beforehand; it just gives
    // empty text.
    EXPECT_EQ(env.speech().transcribeCalls(), 4);

    // What would steer a terminal or turn text around never leaves an engine.
    env.speech().willHear("hello \x1b]0;title\x07the \x1b[2Jworld\u202e\r\nagain\x08");
    env.speech().willHear(std::vector<std::string> { "hello \x1b[31mthe", "world\u2066\x7f" });
    // Control and direction characters are dropped, while the printable rest of an escape
    // sequence, such as `[2J`, stays. CR and LF each turn into a blank, and Parakeet keeps both,
    // whereas Whisper's clean-up collapses runs of blanks.
    EXPECT_EQ(runBlocking([&] { return parakeet->transcribe(speech(16000)); }), "hello ]0;titlethe [2Jworld  again");
    EXPECT_EQ(runBlocking([&] { return whisper->transcribe(speech(16000)); }), "hello [31mthe world");
}

TEST_F(TranscriberTest, parakeetRefusesShortRecordingsBeforeLoading)
{
    const std::string sentence = "Recording too short: Parakeet needs at least 0.3s of audio. Hold the key while you speak.";
    auto transcriber = make("parakeet-tdt-0.6b");
    // 0.3 s is 4800 samples at 16000 a second, so 4799 is the longest recording refused and 4800,
    // tried below, the shortest accepted.
    for (size_t count : { 0u, 1440u, 4799u }) {
        SCOPED_TRACE(count);
        try {
            // Called on the test's own thread without runBlocking: the refusal has to come before
            // anything that waits for virtual time.
            transcriber->transcribe(speech(count));
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), sentence);
        }
    }
    EXPECT_FALSE(transcriber->isReady());
    EXPECT_EQ(env.speech().loads(), 0);
    env.speech().installModel("parakeet-tdt-0.6b");
    for (size_t count : { 4800u, 16000u })
        EXPECT_NO_THROW(runBlocking([&] { return transcriber->transcribe(speech(count)); }));
}

TEST_F(TranscriberTest, aCancelledTranscriptionEndsEarly)
{
    env.speech().installModel("whisper-base.en");
    env.speech().latency(Op::transcribe, 5s);
    auto transcriber = make("whisper-base.en");
    // Loaded beforehand, so that the stop after 1 s falls into the 5 s transcription and not into
    // a load.
    EXPECT_EQ(warm(*transcriber), nullptr);
    std::stop_source stop;
    std::atomic<bool> cancelled = false;
    env.pool().post([&] {
        try {
            // This token belongs to the one call, apart from the stop given to the engine when it
            // was made.
            transcriber->transcribe(speech(16000), stop.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    env.advance(1s);
    stop.request_stop();
    env.runUntilIdle();
    EXPECT_TRUE(cancelled.load());
}

TEST(WhisperSanitizeTest, annotationsGoAndBlanksCollapse)
{
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // An annotation runs from its opening mark to the first closing one and leaves a blank, after
    // which blanks collapse and the ends are trimmed. So `(b (c)` goes and ` d)` stays, and
    // `2*3*4` becomes `2 4` because `*3*` counts as an annotation.
    const Case cases[] = {
        { "every kind", "[BLANK_AUDIO] hello (silence) world <|nospeech|> *background noise*", "hello world" },
        { "annotation alone", "[BLANK_AUDIO]", "" },
        { "white space alone", "   ", "" },
        { "nested parentheses", "a (b (c) d) e", "a d) e" },
        { "asterisks take speech too", "two *times* three is 2*3*4", "two three is 2 4" },
        { "unclosed bracket stays", "keep [this part", "keep [this part" },
        { "line breaks", "one\ntwo\r\n\tthree", "one two three" },
        { "annotation across lines", "a [multi\nline] b", "a b" },
        { "case of tokens", "<|en|>Hi", "Hi" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WhisperTranscriber::sanitize(c.input), c.expected);
    }
}

TEST(TranscriberHolderTest, aReaderSeesTheOldPairOrTheNewOne)
{
    // The holder needs two engines that can be told apart by address, so this one does nothing.
    struct Fixed final : Transcriber {
        bool isReady() const override { return true; }
        void warmUp() override { }
        std::string transcribe(std::span<const float>, std::stop_token) override { return ""; }
    };
    auto a = std::make_shared<Fixed>();
    auto b = std::make_shared<Fixed>();
    TranscriberHolder holder(a, "a");
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // Turn 0 stores `b`, so the very first replacement already changes the pair the holder was
        // made with.
        for (int i = 0; !stop; ++i)
            i % 2 ? holder.replace(a, "a") : holder.replace(b, "b");
    });
    for (int i = 0; i < 20000; ++i) {
        // Engine and id have to come from one call. Read separately, a replacement in between
        // could pair engine `a` with the id "b".
        auto [current, id] = holder.pair();
        ASSERT_EQ(current == a ? "a" : "b", id);
    }
    stop = true;
    writer.join();
    // The writer has been joined, so this replacement is the last, and the two separate getters
    // can be compared with it.
    holder.replace(b, "b");
    EXPECT_EQ(holder.current(), b);
    EXPECT_EQ(holder.modelID(), "b");
}

} // namespace
} // namespace velmot
