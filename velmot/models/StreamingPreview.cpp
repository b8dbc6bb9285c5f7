/*
 * Shows text while a recording is still going on, by transcribing its latest window again and
 * again. start() cancels the earlier run and posts loop() to the pool; the loop sleeps, takes a
 * snapshot, and runs a pass when enough new and loud enough audio has come. Text goes to the main
 * loop through deliver(), which waits until it is handled or the run is cancelled. Failed passes
 * lengthen the pause between looks.
 */
#include "velmot/models/StreamingPreview.hpp"

#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace velmot {

namespace {

constexpr double kBaseMilliseconds = 600;
constexpr double kLongestMilliseconds = 10'000;
constexpr int kManyFailures = 6;

float peak(std::span<const float> samples)
{
    float largest = 0;
    for (float sample : samples)
        largest = std::max(largest, std::abs(sample));
    return largest;
}

} // namespace

// Everything one run needs, shared with the pool task so that it outlives a newer start() or the
// preview itself. The main loop and clock are held by reference and must outlive the run.
struct StreamingPreview::Run {
    platform::RunLoop& mainLoop;
    const platform::Clock& clock;
    std::function<void(std::string_view)> say;
    Snapshot snapshot;
    std::shared_ptr<Transcriber> transcriber;
    OnText onText;
    std::stop_source stop;

    void write(std::string_view line) const
    {
        if (say)
            return say(line);
        logLine(line);
    }

    // Runs onText on the main sequence and waits for it; gives up when cancelled (the main
    // sequence then drops the text too, as cancel() runs there). The text moves on: a long one is
    // never held twice.
    void deliver(std::string text)
    {
        struct Handoff {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            platform::CountedWait waiting;
        };
        // Shared, not on the stack: a cancelled wait leaves deliver() while the posted function
        // may still be to come.
        auto handoff = std::make_shared<Handoff>();
        auto* tracker = mainLoop.idleTracker();
        mainLoop.post([handoff, text = std::move(text), onText = onText, token = stop.get_token()]() mutable {
            // Asked again on the main sequence, since a cancel may have come after the post.
            if (!token.stop_requested())
                onText(std::move(text));
            std::lock_guard lock(handoff->mutex);
            handoff->finished = true;
            handoff->waiting.wake();
            handoff->done.notify_all();
        });
        std::unique_lock lock(handoff->mutex);
        handoff->waiting.wait(lock, handoff->done, tracker, stop.get_token(), [&] { return handoff->finished; });
    }
};

StreamingPreview::StreamingPreview(platform::RunLoop& mainLoop, const platform::Clock& clock, platform::TaskPool& pool,
    std::function<void(std::string_view)> say)
    : mainLoop_(mainLoop)
    , clock_(clock)
    , pool_(pool)
    , say_(std::move(say))
{
}

StreamingPreview::~StreamingPreview() { cancel(); }

// Requests the stop without waiting for it; the pool task may still be finishing its pass.
void StreamingPreview::cancel()
{
    if (task_)
        task_->stop.request_stop();
}

void StreamingPreview::start(Snapshot snapshot, std::shared_ptr<Transcriber> transcriber, OnText onText)
{
    cancel();
    task_ = std::make_shared<Run>(
        Run { mainLoop_, clock_, say_, std::move(snapshot), std::move(transcriber), std::move(onText), {} });
    pool_.post([run = task_] { loop(run); });
}

std::span<const float> StreamingPreview::previewed(std::span<const float> samples)
{
    return samples.last(std::min(samples.size(), kWindow));
}

platform::Seconds StreamingPreview::interval(int failures)
{
    // The pause doubles from 0.6 s: 1.2 s after one failure, 9.6 s after four, and 10 s from the
    // fifth, where 19.2 is capped. This early answer keeps the power from growing with the count.
    if (failures >= kManyFailures)
        return platform::Seconds(kLongestMilliseconds / 1000);
    return platform::Seconds(std::min(kBaseMilliseconds * std::pow(2.0, failures), kLongestMilliseconds) / 1000);
}

void StreamingPreview::loop(std::shared_ptr<Run> run)
{
    auto stop = run->stop.get_token();
    size_t covered = 0;
    int failures = 0;
    bool announced = false;
    // Each look copies only what arrived since the last one and the window, so a pass costs the
    // same however long the take: the peak of the audio since `covered` is kept as it arrives.
    size_t seen = 0;
    float newPeak = 0;
    run->clock.sleepFor(kFirstWait, platform::ClockKind::continuous, stop);
    while (!stop.stop_requested()) {
        if (run->transcriber->isReady()) {
            auto tail = run->snapshot(seen, kWindow);
            size_t n = tail.end();
            bool due = false;
            if (n >= kPassMinimum && n >= covered + kNewAudio) {
                // The tail can start before seen, so the part already measured is skipped: with
                // start 1000 and seen 1600, the first 600 samples are passed over.
                if (n > seen)
                    newPeak = std::max(newPeak, peak(std::span(tail.samples).subspan(seen - tail.start)));
                seen = n;
                due = newPeak >= kPeak;
            }
            if (due) {
                newPeak = 0; // covered becomes n whatever the pass gives
                auto window = previewed(tail.samples);
                try {
                    auto text = run->transcriber->transcribe(window, stop);
                    covered = n;
                    failures = 0;
                    if (!text.empty() && !stop.stop_requested()) {
                        if (!announced)
                            run->write("preview live");
                        run->deliver(std::move(text));
                        announced = true;
                    }
                } catch (const CancellationError&) {
                    // A cancelled pass is not counted as a failure, so the pause stays as it was.
                    covered = n;
                } catch (const OMLX::Trouble& trouble) {
                    // The case, not the sentence meant for the user.
                    run->write("preview pass failed: " + trouble.plain());
                    // Counts failures in a row, as a pass that succeeds sets the count back to 0.
                    // covered still advances, so the next try waits for new audio.
                    ++failures;
                    covered = n;
                } catch (const std::exception& error) {
                    run->write(std::string("preview pass failed: ") + error.what());
                    ++failures;
                    covered = n;
                }
            }
        }
        if (stop.stop_requested())
            break;
        run->clock.sleepFor(interval(failures), platform::ClockKind::continuous, stop);
    }
}

} // namespace velmot
