/*
 * Plays a scripted take into the overlay on a repeating timer, feeding it one random level and a
 * slightly longer preview each tick. The sentence is split once, in the constructor, and from then
 * on the tick count alone decides how much of it is shown, when snapshots are taken and when the
 * run ends.
 */
#include "velmot/ui/model/OverlayTestRun.hpp"

#include "velmot/platform/Environment.hpp"

#include <algorithm>
#include <system_error>

namespace velmot::ui {

OverlayTestRun::OverlayTestRun(platform::RunLoop& loop, RecordingOverlay& overlay, std::function<float()> random,
    std::ostream& err, std::function<void()> finish)
    : loop_(loop)
    , overlay_(overlay)
    , random_(std::move(random))
    , err_(err)
    , finish_(std::move(finish))
{
    size_t start = 0;
    while (start <= kSentence.size()) {
        size_t space = kSentence.find(' ', start);
        size_t end = space == std::string_view::npos ? kSentence.size() : space;
        // Two spaces in a row would give an empty piece, which is dropped.
        if (end > start)
            words_.emplace_back(kSentence.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
}

std::filesystem::path snapshotFolder()
{
    auto folder = platform::Environment::home() / "Library" / "Caches" / "velmot";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path OverlayTestRun::snapshotPath(int n) { return snapshotFolder() / ("overlay-" + std::to_string(n) + ".png"); }

void OverlayTestRun::start()
{
    overlay_.show(OverlayState::recording("Fn"));
    timer_ = loop_.repeating(kTick, platform::Seconds(0), [this] { tick(); });
}

void OverlayTestRun::tick()
{
    ++ticks_;
    overlay_.pushLevel(random_());
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(static_cast<size_t>(ticks_), words_.size()); ++i)
        text += (i ? " " : "") + words_[i];
    overlay_.pushLiveText(text);
    if (ticks_ == 8) {
        // Posted because pushLiveText posts its change too: a direct call would run before this
        // tick's words reach the model.
        loop_.post([this] { overlay_.debugSnapshot(snapshotPath(1), err_); });
    } else if (ticks_ == 16) {
        // Stopped before the last step is posted, so no further tick is due while that step waits.
        timer_.invalidate();
        loop_.post([this] {
            overlay_.debugSnapshot(snapshotPath(2), err_);
            finish_();
        });
    }
}

} // namespace velmot::ui
