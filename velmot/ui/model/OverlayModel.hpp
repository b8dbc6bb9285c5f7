#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/TextMeasure.hpp"
#include "velmot/platform/Watched.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::ui {

// What the recording pill shows. The key label of `recording` and `handsFree` and the text of
// every other case live in `text`.
struct OverlayState {
    enum class Kind { recording, handsFree, rephrasing, failed, ready, notice, tip, hidden, transcribing, waitingForModel };

    Kind kind = Kind::hidden;
    std::string text;
    std::optional<std::string> stopPhrase; // handsFree only
    bool escape = false; // rephrasing only: Esc types the transcript as spoken

    static OverlayState recording(std::string key) { return { Kind::recording, std::move(key), {}, false }; }
    static OverlayState handsFree(std::string key, std::optional<std::string> stopPhrase)
    {
        return { Kind::handsFree, std::move(key), std::move(stopPhrase), false };
    }
    static OverlayState rephrasing(std::string text, bool escape) { return { Kind::rephrasing, std::move(text), {}, escape }; }
    static OverlayState failed(std::string text) { return { Kind::failed, std::move(text), {}, false }; }
    static OverlayState ready(std::string text) { return { Kind::ready, std::move(text), {}, false }; }
    static OverlayState notice(std::string text) { return { Kind::notice, std::move(text), {}, false }; }
    static OverlayState tip(std::string text) { return { Kind::tip, std::move(text), {}, false }; }
    static OverlayState hidden() { return {}; }
    static OverlayState transcribing() { return { Kind::transcribing, {}, {}, false }; }
    static OverlayState waitingForModel() { return { Kind::waitingForModel, {}, {}, false }; }

    bool operator==(const OverlayState&) const = default;

    // The microphone is open under this state (the meter shows).
    bool listening() const { return kind == Kind::recording || kind == Kind::handsFree; }
    // A take is under way: the pill is busy and queued notices wait.
    bool busy() const { return listening() || kind == Kind::rephrasing || kind == Kind::transcribing || kind == Kind::waitingForModel; }

    // With a preview, the main line is the preview itself.
    bool showsPreview() const
    {
        return listening() || kind == Kind::transcribing || kind == Kind::waitingForModel;
    }

    struct Lines {
        std::optional<std::string> main;
        std::optional<std::string> helper;
        bool operator==(const Lines&) const = default;
    };
    Lines lines(std::string_view preview, const std::optional<std::string>& hint, std::optional<double> downloaded,
        const std::optional<std::string>& connecting) const;
    // What VoiceOver reads for this state; nothing without a main line. While the microphone is
    // open only the main line, never the key instruction or the stop phrase it would hear.
    std::optional<std::string> label(const std::optional<std::string>& connecting) const;
    // The announcement made when the state comes from the queue: none for the listening states.
    std::optional<std::string> spoken() const;
    // How long a flashed state stays up; nothing for the states a take moves on from.
    std::optional<platform::Seconds> lingers() const;
    // The case name and payloads, for the debug status line.
    std::string description() const;
};

// The six bars of the level meter, left to right, each 0...1.
class LevelMeter : public platform::Observable {
public:
    using Levels = std::array<float, 6>;
    const Levels& levels() const { return levels_; }
    void setLevels(const Levels& levels) { update(levels_, levels); }

private:
    Levels levels_ {};
};

// The one rule for showing a microphone level: a linear peak to a bar of 0...1, linear in
// decibels from -60 dB to 0 dB, rising at once and falling at most 20 % a step.
struct LevelMapping {
    // The bar height for a level; 0 for silence, a negative level or NaN.
    static double height(double level);
    // The smoothed value after one step from `shown`.
    static double step(double shown, double level);
};

namespace overlay {
// The width of a text on one line, in some font.
using Measure = std::function<double(std::string_view)>;
} // namespace overlay

// The recording pill's content. Main sequence only.
class OverlayModel : public platform::Observable {
public:
    static constexpr std::array<float, 6> kEnvelope { 0.55f, 0.85f, 1.0f, 1.0f, 0.85f, 0.55f };
    static constexpr double kPreviewWrap = 416;
    static constexpr double kLineLimit = 420;
    static constexpr platform::Font previewFont { 14, platform::FontWeight::medium, true, false };

    explicit OverlayModel(const platform::TextMeasure& measure);

    platform::Watched<OverlayState> state { *this, OverlayState::hidden() };
    LevelMeter meter;
    platform::Watched<std::string> preview { *this, "" };
    platform::Watched<double> previewTextWidth { *this, 0.0 };
    platform::Watched<std::optional<std::string>> warning { *this, std::nullopt };
    platform::Watched<std::optional<std::string>> hint { *this, std::nullopt };
    platform::Watched<std::optional<std::string>> connecting { *this, std::nullopt };
    platform::Watched<std::optional<double>> downloaded { *this, std::nullopt };
    platform::Watched<bool> increaseContrast { *this, false };
    platform::Watched<bool> shown { *this, false };
    platform::Watched<double> rise { *this, 0.0 };
    platform::Watched<bool> hangsFromTop { *this, false };
    platform::Watched<std::optional<double>> lead { *this, std::nullopt };
    double level = 0; // the smoothed level; not published, the meter is

    void pushLevel(float level);
    void setPreview(std::string_view text);
    void reset();
    // Level and bars to rest, without touching the texts.
    void sinkMeter();

    double measure(std::string_view text, const platform::Font& font) const { return measure_.width(text, font); }
    // The width a pill line is set at: its width in the preview font rounded up, plus 2, at most 420.
    double wrapWidth(std::string_view text) const;
    const platform::TextMeasure& textMeasure() const { return measure_; }
    // Widths in the preview font, read no further than the line limit (overlay::upTo).
    overlay::Measure inPreviewFont() const;

private:
    const platform::TextMeasure& measure_;
};

namespace overlay {

// The most of a text a preview holds. Two lines of ordinary text take far fewer bytes (two pill
// lines hold about 60 emoji families of 25 bytes); only a text with little or no width (a letter
// under a long run of marks, invisible characters) comes near it, and the pill shows no more of it.
constexpr size_t kMostShown = 2048;

// A text read only as far as a line can show it: heads of the text that double from 256 bytes
// (each ended on a character) are measured until one is wider than `reach`, is the whole text or
// is `kMostShown` bytes. The width is the text's own when it is at most `reach` wide, and past
// `reach` when it is wider, so every comparison with a width up to `reach` comes out as for the
// whole text (or its first `kMostShown` bytes), in time that does not grow with it.
struct Reached {
    std::string_view head;
    double width = 0;
};
Reached reach(std::string_view text, double reach, const Measure& measure);
// `measure` read only as far as `reach`, as `reach()` reads it.
Measure upTo(double reach, Measure measure);

// Lines `text` takes at `width` (words split at single spaces; a first word is never measured).
// A line is assumed never to narrow as a word joins it: its end is found from a guess with a few
// measures, not by measuring it once for every word.
int lineCount(std::string_view text, double width, const Measure& measure);
// The text in at most `lines` lines: whole when it fits, else "…" and the newest words that fit.
// At most `kMostShown` bytes of it are kept, and a few times that measured, whatever its length.
std::string trimPreview(std::string_view text, double width, int lines, const Measure& measure);
// Queued announcements as one: each that lacks closing punctuation gets a full stop.
std::string joined(const std::vector<std::string>& texts);

} // namespace overlay

} // namespace velmot::ui
