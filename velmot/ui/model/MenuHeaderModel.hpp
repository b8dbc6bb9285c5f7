#pragma once

#include "velmot/platform/TextMeasure.hpp"
#include "velmot/platform/Observable.hpp"
#include "velmot/ui/model/TakeStage.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The header's three clickable rows, in their order.
enum class MenuHeaderRow { key, microphone, model };

// What the menu header shows: the state line and the Shortcut, Microphone and Model rows. A
// setter given the value already stored tells no view. Main sequence only.
class MenuHeaderModel : public platform::Observable {
public:
    const std::string& state() const { return state_; }
    void setState(std::string text) { update(state_, std::move(text)); }
    // The state line reports something that stops dictation: drawn in the error ink.
    bool attention() const { return attention_; }
    void setAttention(bool on) { update(attention_, on); }
    const std::string& key() const { return key_; }
    void setKey(std::string text) { update(key_, std::move(text)); }
    const std::string& microphone() const { return microphone_; }
    void setMicrophone(std::string text) { update(microphone_, std::move(text)); }
    const std::optional<std::string>& microphoneNote() const { return microphoneNote_; }
    void setMicrophoneNote(std::optional<std::string> note) { update(microphoneNote_, std::move(note)); }
    const std::string& model() const { return model_; }
    void setModel(std::string text) { update(model_, std::move(text)); }
    const std::optional<std::string>& modelNote() const { return modelNote_; }
    void setModelNote(std::optional<std::string> note) { update(modelNote_, std::move(note)); }

    // Set by the controller once; a click without one does nothing.
    std::function<void(MenuHeaderRow)> onRow;
    void click(MenuHeaderRow row)
    {
        if (onRow)
            onRow(row);
    }

private:
    std::string state_;
    bool attention_ = false;
    std::string key_;
    std::string microphone_;
    std::optional<std::string> microphoneNote_;
    std::string model_;
    std::optional<std::string> modelNote_;
};

// One header row as the view lays it out: title, value, note, and what assistive technologies
// hear. Notes that say something failed are drawn in the error ink.
struct MenuHeaderRowText {
    std::string title;
    std::string value;
    std::optional<std::string> note;
    std::string hint;
    bool noteIsError = false;
    std::string accessibilityLabel; // title, value and note joined by ", "
};
MenuHeaderRowText headerRowText(const MenuHeaderModel& header, MenuHeaderRow row);

namespace HeaderLine {

// The state line after a take whose microphone delivered no audio; a long device name is cut
// so the advice at the end stays visible.
std::string silence(std::string_view device);
// The state line as a screen reader should speak it: " · " becomes ", ".
std::string spoken(std::string_view line);

// The speech model's phase as the state line sees it.
struct Model {
    enum class Phase { ready, loading, failed, downloading };
    Phase phase = Phase::ready;
    std::optional<double> fraction; // downloading only; nothing while unknown
    bool operator==(const Model&) const = default;
};

// The state line broken into at most `maxLines` lines of `width` points, at blanks where it can;
// a line that still does not fit ends in "…" and the result is marked truncated.
struct Wrapped {
    std::vector<std::string> lines;
    bool truncated = false;
};
Wrapped wrap(std::string_view text, double width, const platform::TextMeasure& measure, const platform::Font& font,
    size_t maxLines);

} // namespace HeaderLine

namespace LastTakeRow {

// The last transcript on one line in quotes, cut at a word before `limit` characters.
std::string title(std::string_view text, size_t limit);
// How the last take ended; "Last transcript" without an outcome.
std::string outcome(const std::optional<TakeOutcome>& outcome);

} // namespace LastTakeRow

// The state of one toggle row, comparable as one value.
struct MenuToggle {
    bool on = false;
    bool enabled = true;
    std::optional<std::string> note;
    bool operator==(const MenuToggle&) const = default;
};

} // namespace velmot
