/*
 * Runs the recording pill: it places a panel near the caret, takes the model through appearing,
 * changing and fading out, and queues notices that arrive while the pill is busy. Showing and
 * hiding both begin by cancelling the pending timed steps, so an older step cannot undo a newer
 * call. A completed hide looks at the queue, and a flashed notice ends in a hide, so waiting
 * notices follow one another. Levels and preview text may come from other threads: the gate has
 * its own lock, and changes to the model are posted to the run loop.
 */
#include "velmot/ui/model/RecordingOverlay.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace velmot::ui {

namespace {

using Kind = OverlayState::Kind;

// The panel of a run without windows: it keeps its frame and visibility and draws nothing.
class HeadlessPanel final : public OverlayPanel {
public:
    bool isVisible() const override { return visible_; }
    void orderFront() override { visible_ = true; }
    void orderOut() override { visible_ = false; }
    platform::Rect frame() const override { return { origin_, RecordingOverlay::kPanelSize }; }
    void setOrigin(platform::Point origin) override { origin_ = origin; }
    bool hasContent() const override { return false; }
    bool writePng(const std::filesystem::path&) override { return false; }

private:
    bool visible_ = false;
    platform::Point origin_;
};

double area(const platform::Rect& a, const platform::Rect& b)
{
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both sides must be positive: rectangles apart in both directions give two negative lengths,
    // whose product would look like a real overlap.
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

std::optional<float> RecordingOverlay::LevelGate::offer(float level, double time)
{
    if (!isOpen)
        return std::nullopt;
    if (level > loudest)
        loudest = level; // NaN does not compare and leaves it alone
    // With a step of 0.0625 s, 0.2 offered at 10.00 s passes at once because sent starts at minus
    // infinity. Then 0.5 at 10.03 s is held, and 0.1 at 10.07 s is due and hands on 0.5, so a
    // short peak between two steps still reaches the meter.
    if (time - sent < kLevelStep.count())
        return std::nullopt;
    float value = loudest;
    sent = time;
    loudest = 0;
    return value;
}

RecordingOverlay::RecordingOverlay(platform::Platform& system, PanelFactory makePanel, const platform::TextMeasure* measure)
    : system_(system)
    , makePanel_(std::move(makePanel))
    , model_(measure ? *measure : system.textMeasure)
    , self_(std::make_shared<RecordingOverlay*>(this))
{
}

RecordingOverlay::~RecordingOverlay()
{
    appearing_.cancel();
    leaving_.cancel();
}

platform::Cancelable RecordingOverlay::later(platform::Seconds delay, std::function<void(RecordingOverlay&)> step)
{
    // The step captures a weak pointer instead of this, because it may still be queued when the
    // overlay is destroyed.
    std::weak_ptr<RecordingOverlay*> weak = self_;
    return system_.runLoop.postDelayed(delay, platform::ClockKind::uptime, [weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(**self);
    });
}

void RecordingOverlay::show(const State& state)
{
    // Without this, the timer of an earlier flash or fade-out would hide the state about to be
    // shown.
    appearing_.cancel();
    leaving_.cancel();
    if (!panel_)
        panel_ = makePanel_ ? makePanel_(model_) : std::make_unique<HeadlessPanel>();
    {
        // pushLevel may be using the gate on another thread. Opening also resets it, so the first
        // level of a take is passed on without waiting.
        std::lock_guard lock(gateLock_);
        if (state.listening())
            gate_.open();
        else
            gate_.close();
    }
    if (!state.listening()) {
        platform::withAnimation(exit, [&] { model_.sinkMeter(); });
    } else if (!(panel_->isVisible() && model_.shown.get() && model_.state.get().listening())) {
        // A take moving from held to hands-free keeps its preview and meter.
        model_.reset();
    }
    model_.increaseContrast.set(system_.workspace.increaseContrast());
    place();
    if (panel_->isVisible()) {
        model_.state.set(state);
        // The panel can be visible while shown is false, when a fade-out was cancelled above; the
        // pill then springs back without being ordered in again.
        if (!model_.shown.get())
            platform::withAnimation(spring, [&] { model_.shown.set(true); });
        return;
    }
    // These are the starting values of the entrance and must not animate themselves; the step
    // scheduled below animates away from them.
    platform::withoutAnimation([&] {
        model_.state.set(state);
        model_.shown.set(false);
        model_.rise.set(4.0);
    });
    panel_->orderFront();
    // The first frame is drawn transparent and low; then the pill rises and fades in.
    appearing_ = later(platform::Seconds(0), [](RecordingOverlay& self) {
        platform::withAnimation(spring, [&] {
            self.model_.shown.set(true);
            self.model_.rise.set(0.0);
        });
    });
}

void RecordingOverlay::hide()
{
    appearing_.cancel();
    leaving_.cancel();
    {
        std::lock_guard lock(gateLock_);
        gate_.close();
    }
    if (panel_ && panel_->isVisible()) {
        platform::withAnimation(exit, [&] {
            model_.shown.set(false);
            model_.sinkMeter();
        });
        // kFadeOut, 0.14 s, outlasts the 0.12 s exit animation, so the panel is taken away only
        // after the pill has faded.
        leaving_ = later(kFadeOut, [](RecordingOverlay& self) {
            if (self.panel_)
                self.panel_->orderOut();
            self.showWaiting();
        });
        return;
    }
    showWaiting();
}

void RecordingOverlay::flash(const State& state, platform::Seconds seconds)
{
    show(state);
    // Set after show, which cancels leaving_; in the other order the flash would cancel its own
    // end and stay up.
    leaving_ = later(seconds, [](RecordingOverlay& self) { self.hide(); });
}

bool RecordingOverlay::busy() const
{
    if (micOpen && micOpen())
        return true;
    // A pill that is fading out has shown set to false and no longer counts as busy, so a new
    // notice may replace it straight away.
    return panel_ && panel_->isVisible() && model_.shown.get() && model_.state.get().busy();
}

void RecordingOverlay::showWhenFree(Builder build)
{
    if (busy()) {
        // The builder is stored, not its result, so the state is made when its turn comes and can
        // still turn out to be nothing.
        waiting_.push_back(std::move(build));
        return;
    }
    if (auto state = build())
        present(*state);
}

void RecordingOverlay::present(const State& state)
{
    if (state.listening())
        return;
    if (auto seconds = state.lingers())
        flash(state, *seconds);
    if (auto label = state.label(std::nullopt))
        announce(*label);
}

void RecordingOverlay::showWaiting()
{
    // The queue is left as it is while the microphone is open; the hide that ends the take comes
    // back here.
    if (micOpen && micOpen())
        return;
    // States that are only spoken or dropped are passed over, so no notice behind them is
    // stranded until some later hide.
    while (!waiting_.empty()) {
        // Taken off the queue before it runs, so the loop moves on even when the builder yields
        // nothing, and anything queued meanwhile goes behind the rest.
        Builder build = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        auto state = build();
        if (!state)
            continue;
        present(*state);
        // One lingering notice at a time: its flash ends in hide, which calls this again for the
        // next.
        if (state->lingers())
            return;
    }
}

void RecordingOverlay::showNotice(std::string text)
{
    showWhenFree([text = std::move(text)] { return std::optional<State>(State::notice(text)); });
}

void RecordingOverlay::announce(std::string text)
{
    if (!system_.workspace.voiceOverEnabled())
        return;
    // Only the text that finds the list empty starts the wait. Texts at 0.0 s and 0.2 s are spoken
    // together at 0.3 s; clearing the list then lets the next text start a new wait.
    bool first = saying_.empty();
    saying_.push_back(std::move(text));
    if (!first)
        return;
    later(kAnnounceDelay, [](RecordingOverlay& self) {
        std::string text = joined(self.saying_);
        self.saying_.clear();
        self.system_.workspace.announce(std::move(text), ViewEnvironment::kAnnouncementPriority);
    });
}

void RecordingOverlay::pushLevel(float level)
{
    double now = system_.clock.uptime().count();
    std::optional<float> value;
    {
        // The lock covers the gate alone; posting happens after it is released, which keeps the
        // hold short for the calling thread.
        std::lock_guard lock(gateLock_);
        value = gate_.offer(level, now);
    }
    if (!value)
        return;
    std::weak_ptr<RecordingOverlay*> weak = self_;
    system_.runLoop.post([weak, level = *value] {
        if (auto self = weak.lock())
            (*self)->model_.pushLevel(level);
    });
}

void RecordingOverlay::pushLiveText(std::string text)
{
    std::weak_ptr<RecordingOverlay*> weak = self_;
    system_.runLoop.post([weak, text = std::move(text)] {
        if (auto self = weak.lock())
            (*self)->model_.setPreview(text);
    });
}

void RecordingOverlay::debugSnapshot(const std::filesystem::path& path, std::ostream& err)
{
    // The headless panel reports no content, so a run without windows ends here with this line and
    // no file.
    if (!panel_ || !panel_->hasContent()) {
        err << "overlay snapshot: no window/content\n" << std::flush;
        return;
    }
    auto frame = panel_->frame();
    size_t characters = unicode::characterCount(model_.preview.get());
    err << fmt::format("overlay: visible={} frame=({}, {}, {}, {}) state={} preview={} chars\n", panel_->isVisible(),
        frame.minX(), frame.minY(), frame.size.width, frame.size.height, model_.state.get().description(), characters)
        << std::flush;
    panel_->writePng(path);
}

std::optional<platform::Rect> RecordingOverlay::screen(const platform::Rect& holding, const std::vector<platform::Rect>& in)
{
    platform::Point centre { holding.midX(), holding.midY() };
    // The screen holding the centre wins, even if another overlaps too. Failing that, the largest
    // overlap decides; the strict comparison below keeps the first of equals and leaves nothing
    // when no screen is touched.
    for (const auto& frame : in)
        if (frame.contains(centre))
            return frame;
    std::optional<platform::Rect> best;
    double bestArea = 0;
    for (const auto& frame : in) {
        double overlap = area(holding, frame);
        if (overlap > bestArea) {
            bestArea = overlap;
            best = frame;
        }
    }
    return best;
}

RecordingOverlay::Placement RecordingOverlay::placement(const FocusTarget::Anchors& anchors,
    const std::vector<platform::Rect>& screens, const platform::Rect& fallback)
{
    const double width = kPanelSize.width;
    if (anchors.caretRect) {
        const auto& caret = *anchors.caretRect;
        if (auto found = screen(caret, screens)) {
            const auto& s = *found;
            // Starts 42 points left of the caret, kept within the screen; a screen no wider than
            // the panel gets it centred. On a screen from 0 to 1440, a caret at 500 gives 458, and
            // one at 1400 gives 840 instead of 1358.
            double x = s.size.width > width ? std::min(std::max(s.minX(), caret.minX() - 42), s.maxX() - width)
                                            : s.midX() - width / 2;
            // Makes up for that clamping: for the caret at 1400, lead is 1400 - 16 - 840 = 544, so
            // the capsule stays by the caret although the panel has been pushed left.
            double lead = caret.minX() - 16 - x;
            // Below the line is preferred, then above it, each needing 86 points plus an 8 point
            // margin. On a screen 900 high, a caret from 400 to 420 puts the origin at 288, below;
            // one from 50 to 70 lacks room there and gets 50, above.
            if (caret.minY() - 86 >= s.minY() + 8)
                return { { x, caret.minY() - 112 }, true, lead };
            if (caret.maxY() + 86 <= s.maxY() - 8)
                return { { x, caret.maxY() - 20 }, false, lead };
        }
    }
    // Reached without a caret, with one on no screen, or with no room on either side of it: the
    // pill goes to the bottom centre of the window's screen, else of the fallback.
    platform::Rect r = fallback;
    if (anchors.windowRect)
        if (auto found = screen(*anchors.windowRect, screens))
            r = *found;
    return { { r.midX() - width / 2, r.minY() + 6 }, false, std::nullopt };
}

platform::Rect RecordingOverlay::lineClearOf(const platform::Rect& caret, const platform::Rect& clear)
{
    // Hanging under the line, the capsule reaches from 6 to 86 points below it, and the panel is
    // as wide as the pill may grow from 42 points left of the caret.
    bool under = clear.maxY() <= caret.minY() && clear.maxY() > caret.minY() - 86;
    bool across = clear.minX() < caret.minX() - 42 + kPanelSize.width && clear.maxX() > caret.minX() - 42;
    if (!under || !across || clear.size.height <= 0)
        return caret;
    // Only the bottom edge moves. A caret from 400 to 420 with a clear area from 340 to 380
    // becomes 340 to 420, so hanging below is measured from 340 while standing above still starts
    // at 420.
    return { { caret.origin.x, clear.minY() }, { caret.size.width, caret.maxY() - clear.minY() } };
}

void RecordingOverlay::place()
{
    auto all = system_.screens.all();
    std::vector<platform::Rect> screens;
    for (const auto& s : all)
        screens.push_back(s.visibleFrame);
    platform::Rect fallback;
    // The index is checked against the list before use; with no main screen the first one serves,
    // and with no screens the fallback stays a default rectangle.
    if (auto main = system_.screens.mainIndex(); main && *main < all.size())
        fallback = all[*main].visibleFrame;
    else if (!all.empty())
        fallback = all.front().visibleFrame;
    auto anchors = FocusTarget::anchors(system_);
    if (anchors.caretRect && panel_)
        if (auto clear = panel_->keptClear())
            anchors.caretRect = lineClearOf(*anchors.caretRect, *clear);
    auto p = placement(anchors, screens, fallback);
    // panel_ must exist by now; show creates it before calling this.
    panel_->setOrigin(p.origin);
    platform::withoutAnimation([&] {
        model_.hangsFromTop.set(p.hangsFromTop);
        model_.lead.set(p.lead);
    });
}

} // namespace velmot::ui
