/*
 * Runs StreamingPreview on a simulated clock against a fake transcriber. At each look the preview
 * asks a callback for the newest part of the take, decides whether a pass is worth starting, and
 * hands a non-empty hypothesis back to the main sequence. The tests steer it by the size and
 * loudness of the sample buffer and by what the fake answers, then compare pass times, sample
 * counts and noted events. Buffer, events and the fake's records each have their own mutex,
 * because passes go through the environment's pool.
 */
#include "velmot/audio/SampleTail.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::Seconds;

// A transcriber that answers at once (or after `latency`, not cut short) and notes each pass.
class FakeTranscriber final : public Transcriber {
public:
    // Keeps only a reference, so the clock's owner must outlive the transcriber.
    explicit FakeTranscriber(const platform::Clock& clock)
        : clock_(clock)
    {
    }
    // Atomic, so that a test can switch it off in the middle of a run.
    bool isReady() const override { return ready.load(); }
    void warmUp() override { }
    std::string transcribe(std::span<const float> samples, std::stop_token) override
    {
        {
            // Recorded before the latency and outside the call to `answer`, so a pass counts from
            // its start, even if it later throws or is cancelled.
            std::lock_guard lock(mutex);
            times.push_back(clock_.uptime().count());
            sizes.push_back(samples.size());
            lastSamples.push_back(samples.empty() ? 0 : samples.back());
        }
        // Sleeps on the simulated clock and ignores the stop token, like an engine that cannot be
        // interrupted.
        if (latency > Seconds::zero())
            clock_.sleepFor(latency, platform::ClockKind::uptime);
        return answer(samples);
    }

    std::atomic<bool> ready = true;
    Seconds latency {};
    std::function<std::string(std::span<const float>)> answer = [](std::span<const float>) { return std::string(); };
    std::mutex mutex;
    std::vector<double> times;
    std::vector<size_t> sizes;
    std::vector<float> lastSamples;

private:
    const platform::Clock& clock_;
};

// Holds one preview with its inputs and collects the log lines and the hypotheses in a single
// list, so their order can be checked too.
class StreamingPreviewTest : public ::testing::Test {
protected:
    StreamingPreviewTest()
        : preview(env.runLoop(), env.clock(), env.pool(), [this](std::string_view line) { note(std::string(line)); })
    {
    }
    ~StreamingPreviewTest() override
    {
        // The preview's callbacks use the mutex and the event list, which are declared after it
        // and so destroyed before it. Cancelling and draining here makes sure that none is still
        // to come.
        preview.cancel();
        env.runUntilIdle();
    }
    void note(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> noted()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Starts a run over `samples` (grown by `growth` samples of 0.3 at every look).
    void start(size_t growth = 0)
    {
        // Pass times are later given relative to this moment, which lets a test start several
        // runs.
        start0 = env.clock().uptime().count();
        preview.start(
            [this, growth](size_t from, size_t keep) {
                std::lock_guard lock(bufferMutex);
                // The buffer grows before the tail is cut, so even the first look finds `growth`
                // new samples.
                buffer.insert(buffer.end(), growth, 0.3f);
                handed.push_back(SampleTail::of(buffer, from, keep).samples.size());
                return SampleTail::of(buffer, from, keep);
            },
            transcriber, [this](const std::string& text) { note("text:" + text); });
    }
    // Start times of the passes in seconds since start(), rounded to tenths so that they compare
    // equal to literals such as 1.8.
    std::vector<double> passTimes()
    {
        std::lock_guard lock(transcriber->mutex);
        std::vector<double> relative;
        for (double time : transcriber->times)
            relative.push_back(std::round((time - start0) * 10) / 10);
        return relative;
    }

    platform::sim::SimEnvironment env;
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(env.clock());
    StreamingPreview preview;
    std::mutex mutex;
    std::vector<std::string> events;
    std::mutex bufferMutex;
    std::vector<float> buffer;
    std::vector<size_t> handed; // samples copied out at each look
    double start0 = 0;
};

// Each failure doubles the wait: 0.6, then 1.2 more gives 1.8, then 2.4 more gives 4.2. Stopping
// at 3.3 s matters, because an interval stuck at 1.2 would have shown a third pass at 3.0.
TEST_F(StreamingPreviewTest, failingPassesBackOff)
{
    transcriber->answer = [](std::span<const float>) -> std::string { throw Error("boom"); };
    start(16000);
    env.advance(3300ms);
    EXPECT_EQ(passTimes(), (std::vector<double> { 0.6, 1.8 }));
    EXPECT_EQ(noted(), (std::vector<std::string> { "preview pass failed: boom", "preview pass failed: boom" }));
    env.advance(1s);
    EXPECT_EQ(passTimes(), (std::vector<double> { 0.6, 1.8, 4.2 }));
}

TEST_F(StreamingPreviewTest, intervalsDoubleUpToTenSeconds)
{
    // From the base of 0.6 s, four failures give 9.6 and a fifth would give 19.2, which is capped
    // at 10. The value 40 checks that a long row of failures does not overflow the doubling.
    const std::pair<int, double> cases[] = { { 0, 0.6 }, { 1, 1.2 }, { 2, 2.4 }, { 3, 4.8 }, { 4, 9.6 }, { 5, 10 },
        { 6, 10 }, { 40, 10 } };
    for (auto [failures, seconds] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_NEAR(StreamingPreview::interval(failures).count(), seconds, 1e-9);
    }
}

TEST_F(StreamingPreviewTest, aSuccessReturnsToTheBaseInterval)
{
    std::atomic<int> calls = 0;
    transcriber->answer = [&](std::span<const float>) -> std::string {
        // Only the first pass fails, at 0.6, which puts the second at 1.8. That one succeeds, and
        // an empty text counts as success, so the third follows after the base 0.6, at 2.4.
        if (++calls == 1)
            throw Error("boom");
        return "";
    };
    start(16000);
    env.advance(2500ms);
    EXPECT_EQ(passTimes(), (std::vector<double> { 0.6, 1.8, 2.4 }));
}

TEST_F(StreamingPreviewTest, aPassSeesTheLastTwelveSecondsEndingWithTheNewestSample)
{
    // At 16 kHz these are 300 s and 8 s, one longer and one shorter than the window of 192,000
    // samples, or 12 s. The short take must arrive whole.
    for (size_t length : { size_t(4'800'000), size_t(128'000) }) {
        SCOPED_TRACE(length);
        {
            std::lock_guard lock(bufferMutex);
            buffer.assign(length, 0.2f);
            // The newest sample differs from the rest, so a window cut at the wrong end shows up
            // as 0.2.
            buffer.back() = 0.9f;
        }
        start();
        env.advance(700ms);
        preview.cancel();
        env.runUntilIdle();
        std::lock_guard lock(transcriber->mutex);
        // The fake's records add up over both lengths; back() picks the pass of this round.
        EXPECT_EQ(transcriber->sizes.back(), std::min(length, size_t(192'000)));
        EXPECT_EQ(transcriber->lastSamples.back(), 0.9f);
    }
}

TEST_F(StreamingPreviewTest, eachLookCopiesOnlyTheNewAudioAndTheWindow)
{
    // 4 s of speech arrive between looks: by the tenth look the take is 40 s long.
    transcriber->answer = [](std::span<const float>) { return std::string("words"); };
    start(64000);
    // Looks come each 0.6 s, so the tenth falls at 6.0, just inside this time. By then the buffer
    // holds 640,000 samples.
    env.advance(6100ms);
    preview.cancel();
    env.runUntilIdle();
    std::lock_guard lock(bufferMutex);
    ASSERT_GE(handed.size(), 10u);
    EXPECT_EQ(buffer.size(), 64000 * handed.size());
    for (size_t look = 0; look < handed.size(); ++look) {
        SCOPED_TRACE(look);
        // The copy must not grow with the take, or long dictations would cost more at each look.
        EXPECT_LE(handed[look], size_t(192'000));
    }
    std::lock_guard passes(transcriber->mutex);
    EXPECT_EQ(transcriber->sizes.size(), handed.size());
    EXPECT_EQ(transcriber->sizes.back(), size_t(192'000));
}

// One run goes through four stages while the buffer is changed under it: too short, too quiet,
// loud enough, and loud with the engine not ready.
TEST_F(StreamingPreviewTest, shortTakesAndSilenceStartNoPass)
{
    {
        std::lock_guard lock(bufferMutex);
        // Loud, but one sample short of the 16,000 needed for a pass.
        buffer.assign(15999, 0.5f);
    }
    start();
    env.advance(3s);
    EXPECT_TRUE(passTimes().empty());

    {
        std::lock_guard lock(bufferMutex);
        // Long enough now, but too quiet.
        buffer.assign(16000, 0.005f);
    }
    env.advance(3s);
    EXPECT_TRUE(passTimes().empty());
    // A word after the silence is judged with it: the silence was never covered.
    {
        std::lock_guard lock(bufferMutex);
        // These 100 samples would be far too few alone. The pass hears 16,100 because the quiet
        // stretch still counts as unheard audio.
        buffer.insert(buffer.end(), 100, 0.3f);
    }
    env.advance(700ms);
    ASSERT_EQ(passTimes().size(), 1u);
    EXPECT_EQ(transcriber->sizes.front(), 16100u);

    // An engine that is not ready is not asked.
    transcriber->ready = false;
    {
        std::lock_guard lock(bufferMutex);
        buffer.insert(buffer.end(), 16000, 0.3f);
    }
    env.advance(3s);
    EXPECT_EQ(passTimes().size(), 1u);
}

TEST_F(StreamingPreviewTest, previewLiveComesOnceBeforeTheFirstHypothesis)
{
    std::atomic<int> calls = 0;
    transcriber->answer = [&](std::span<const float>) -> std::string {
        const char* answers[] = { "", "", "hello", "world" };
        int call = calls++;
        // Three seconds hold five passes, one more than there are answers; the fifth gets an empty
        // text, which adds no event.
        return call < 4 ? answers[call] : "";
    };
    start(16000);
    env.advance(3s);
    EXPECT_EQ(noted(), (std::vector<std::string> { "preview live", "text:hello", "text:world" }));

    // A run whose hypotheses are all empty writes nothing.
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    transcriber->answer = [](std::span<const float>) { return std::string(); };
    start(16000);
    env.advance(3s);
    EXPECT_TRUE(noted().empty());
}

// The pass begins at 0.6 and would end at 1.6, so the cancel at 0.8 falls in its middle. The
// result arrives during the next 5 s and must be dropped, along with its "preview live" line.
TEST_F(StreamingPreviewTest, nothingIsHandedOverAfterCancellation)
{
    transcriber->latency = 1s;
    transcriber->answer = [](std::span<const float>) { return std::string("late"); };
    start(16000);
    env.advance(800ms); // the first pass is in flight
    ASSERT_EQ(passTimes().size(), 1u);
    preview.cancel();
    env.advance(5s);
    EXPECT_TRUE(noted().empty());
    EXPECT_EQ(passTimes().size(), 1u);
}

// A long hypothesis (a model's reply may run to megabytes) is handed to the main sequence as the
// pass made it: its own buffer, not a copy beside the one the pass still holds.
TEST_F(StreamingPreviewTest, aHypothesisReachesTheMainSequenceUncopied)
{
    std::mutex made;
    std::vector<const char*> answered;
    transcriber->answer = [&](std::span<const float>) {
        // A megabyte lies far beyond what a string stores inside itself, so a move keeps the
        // address of the text and a copy changes it.
        std::string text(size_t { 1 } << 20, 'a');
        std::lock_guard lock(made);
        answered.push_back(text.data());
        return text;
    };
    std::vector<const char*> received;
    buffer.assign(32000, 0.3f);
    preview.start([this](size_t from, size_t keep) { return SampleTail::of(buffer, from, keep); }, transcriber,
        [&](std::string text) { received.push_back(text.data()); });
    env.advance(3s);
    // The callbacks refer to locals of this test, which go before the fixture's destructor runs,
    // so the run has to end here.
    preview.cancel();
    env.runUntilIdle();
    std::lock_guard lock(made);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), answered.front());
}

} // namespace
} // namespace velmot
