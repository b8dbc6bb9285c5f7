#pragma once

#include "velmot/ui/model/RecordingOverlay.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmot::ui {

// ~/Library/Caches/velmot, where the snapshot commands write; made first (a failure is left to
// the writes, which then fail).
std::filesystem::path snapshotFolder();

// The run of `overlay-test`: the pill listening for "Fn", fed a random level and one more word
// of a sentence every 0.3 s, snapshot at the 8th and the 16th tick, then the end.
class OverlayTestRun {
public:
    static constexpr std::string_view kSentence =
        "the quick brown fox jumps over the lazy dog and keeps running through the wide open meadow";
    static constexpr platform::Seconds kTick { 0.3 };

    // `random` gives a level in 0.05...0.5; `finish` ends the process's loop.
    OverlayTestRun(platform::RunLoop& loop, RecordingOverlay& overlay, std::function<float()> random, std::ostream& err,
        std::function<void()> finish);

    void start();
    int ticks() const { return ticks_; }

    // ~/Library/Caches/velmot/overlay-<n>.png, the folder made first (a failure is left to the
    // snapshot's own report).
    static std::filesystem::path snapshotPath(int n);

private:
    void tick();

    platform::RunLoop& loop_;
    RecordingOverlay& overlay_;
    std::function<float()> random_;
    std::ostream& err_;
    std::function<void()> finish_;
    std::vector<std::string> words_;
    platform::RepeatingTimer timer_;
    int ticks_ = 0;
};

} // namespace velmot::ui
