#pragma once

#include "velmot/input/FocusTarget.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/OverlayModel.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmot::ui {

// The window the pill is drawn in: a 600 × 132 borderless panel that floats above everything,
// never takes focus and lets the mouse through. Main sequence only.
class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;
    virtual bool isVisible() const = 0;
    // Brings the panel to the front without activating the app.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // In the bottom-left screen space.
    virtual platform::Rect frame() const = 0;
    virtual void setOrigin(platform::Point origin) = 0;
    // Whether the panel holds the pill's view.
    virtual bool hasContent() const = 0;
    // Writes the content as a PNG; failures are the caller's to ignore.
    virtual bool writePng(const std::filesystem::path& path) = 0;
    // What the window holding the keyboard shows under its field and asks the pill not to cover
    // (the welcome window's report of the take), in the bottom-left screen space; nothing when
    // it asks for nothing.
    virtual std::optional<platform::Rect> keptClear() const { return std::nullopt; }
};

// The recording pill by the caret: what a take is doing, its meter and preview, short notices
// after it, spoken to VoiceOver. Main sequence only, except pushLevel.
class RecordingOverlay {
public:
    using State = OverlayState;
    using Builder = std::function<std::optional<State>()>;
    using PanelFactory = std::function<std::unique_ptr<OverlayPanel>(OverlayModel&)>;

    static constexpr platform::Size kPanelSize { 600, 132 };
    static constexpr platform::Seconds kFadeOut { 0.14 };
    static constexpr platform::Seconds kLevelStep { 0.0625 };
    static constexpr platform::Seconds kAnnounceDelay { 0.3 };
    static constexpr platform::Animation spring = platform::Animation::spring(0.2, 1.0);
    static constexpr platform::Animation exit = platform::Animation::easeOut(0.12);

    // The throttle between the audio thread and the meter: while open, at most one level, the
    // loudest since the last, per 1/16 s.
    struct LevelGate {
        bool isOpen = false;
        float loudest = 0;
        double sent = -std::numeric_limits<double>::infinity();

        void open() { *this = { true, 0, -std::numeric_limits<double>::infinity() }; }
        void close() { *this = {}; }
        // The level to hand to the meter for an offer at uptime `time`, if one is due.
        std::optional<float> offer(float level, double time);
    };

    // Where the panel goes, in the bottom-left screen space.
    struct Placement {
        platform::Point origin;
        bool hangsFromTop = false;
        std::optional<double> lead; // the capsule's left edge from the panel's; nothing: centred
        bool operator==(const Placement&) const = default;
    };

    // `makePanel` builds the window once, at the first show; without one the panel is a
    // window-less stand-in that only keeps its frame and visibility. Text is measured by
    // `measure` when given (the fonts a window draws with), else by the platform's measure.
    explicit RecordingOverlay(platform::Platform& system, PanelFactory makePanel = {}, const platform::TextMeasure* measure = nullptr);
    ~RecordingOverlay();
    RecordingOverlay(const RecordingOverlay&) = delete;
    RecordingOverlay& operator=(const RecordingOverlay&) = delete;

    OverlayModel& model() { return model_; }
    std::function<bool()> micOpen = [] { return false; };

    void show(const State& state);
    void hide();
    void flash(const State& state, platform::Seconds seconds);
    void showWhenFree(Builder build);
    void showNotice(std::string text);
    // Speaks `text` to VoiceOver; texts within 0.3 s are read as one.
    void announce(std::string text);
    // Any thread.
    void pushLevel(float level);
    // Any thread: the preview is set on the main sequence.
    void pushLiveText(std::string text);
    // A status line on `err` and a PNG of the pill at `path`.
    void debugSnapshot(const std::filesystem::path& path, std::ostream& err);

    OverlayPanel* panel() { return panel_.get(); }
    size_t waitingCount() const { return waiting_.size(); }

    static Placement placement(const FocusTarget::Anchors& anchors, const std::vector<platform::Rect>& screens,
        const platform::Rect& fallback);
    static std::optional<platform::Rect> screen(const platform::Rect& holding, const std::vector<platform::Rect>& in);
    // The caret line stretched down over `clear` when the pill hanging under the line would cover
    // it: placed by that line, the pill hangs under `clear`, or stands above the caret's line.
    static platform::Rect lineClearOf(const platform::Rect& caret, const platform::Rect& clear);
    static std::string trimPreview(std::string_view text, double width, int lines, const overlay::Measure& measure)
    {
        return overlay::trimPreview(text, width, lines, measure);
    }
    static std::string joined(const std::vector<std::string>& texts) { return overlay::joined(texts); }

private:
    void place();
    void showWaiting();
    // Shows a built state: a listening state is passed over, one that lingers flashes, and its
    // label is spoken.
    void present(const State& state);
    bool busy() const;
    platform::Cancelable later(platform::Seconds delay, std::function<void(RecordingOverlay&)> step);

    platform::Platform& system_;
    PanelFactory makePanel_;
    OverlayModel model_;
    // After the model: the pill it holds reads the model until it goes.
    std::unique_ptr<OverlayPanel> panel_;
    platform::Cancelable appearing_;
    platform::Cancelable leaving_;
    std::vector<Builder> waiting_;
    mutable std::mutex gateLock_;
    LevelGate gate_;
    std::vector<std::string> saying_;
    // Held weakly by every scheduled step, so none runs once the overlay is gone.
    std::shared_ptr<RecordingOverlay*> self_;
};

} // namespace velmot::ui
