#pragma once

#include "velmot/audio/SampleTail.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Types.hpp"

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

namespace platform {
    class Clock;
    class RunLoop;
    class TaskPool;
}

// While a take records, transcribes the take's latest audio again and again and hands each
// non-empty hypothesis to the owner on the main sequence, in order, never two at once. Failed
// passes are logged and slow the loop down; silence and too little new audio start no pass.
// start() and cancel() on the owner's sequence (the main one); the loop runs on the pool.
class StreamingPreview {
public:
    // The take's samples from `from` on, with at least its newest `keep` (a copy, as
    // SampleTail::of gives it); called from the loop's thread. The take only grows.
    using Snapshot = std::function<SampleTail(size_t from, size_t keep)>;
    using OnText = std::function<void(std::string)>;

    static constexpr platform::Seconds kFirstWait { 0.6 };
    static constexpr size_t kPassMinimum = 16000;
    static constexpr size_t kNewAudio = 8000;
    static constexpr float kPeak = 0.01f;
    static constexpr size_t kWindow = 192000;

    // `say` takes the loop's two kinds of lines (without line feed); empty: standard error.
    StreamingPreview(platform::RunLoop& mainLoop, const platform::Clock& clock, platform::TaskPool& pool,
        std::function<void(std::string_view)> say = {});
    ~StreamingPreview(); // cancels the run; a pass in flight ends on its own, its text dropped
    StreamingPreview(const StreamingPreview&) = delete;
    StreamingPreview& operator=(const StreamingPreview&) = delete;

    // Cancels an earlier run, then starts a new one.
    void start(Snapshot snapshot, std::shared_ptr<Transcriber> transcriber, OnText onText);
    // Cancels the run: its wait ends at once and nothing more is handed over.
    void cancel();

    // The wait before the next look after `failures` failed passes in a row.
    static platform::Seconds interval(int failures);
    // What a pass transcribes of the take so far: its newest kWindow samples, a shorter take whole.
    static std::span<const float> previewed(std::span<const float> samples);

private:
    struct Run;
    static void loop(std::shared_ptr<Run> run);

    platform::RunLoop& mainLoop_;
    const platform::Clock& clock_;
    platform::TaskPool& pool_;
    std::function<void(std::string_view)> say_;
    std::shared_ptr<Run> task_;
};

} // namespace velmot
