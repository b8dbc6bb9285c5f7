#pragma once

#include "velmot/platform/Observable.hpp"

#include <optional>
#include <string>

namespace velmot {

// What the Mic Check meter of the menu shows: its caption and the latest level. `resets` counts
// the resets, so the view empties its bar at each one. Main sequence only.
class SoundCheckMeter : public platform::Observable {
public:
    const std::string& label() const { return label_; }
    void setLabel(std::string text) { update(label_, std::move(text)); }
    const std::optional<float>& level() const { return level_; }
    // Each reading is shown, also one equal to the last.
    void setLevel(std::optional<float> level)
    {
        level_ = level;
        ++readings_;
        changed();
    }
    int readings() const { return readings_; }
    int resets() const { return resets_; }
    void reset()
    {
        level_.reset();
        ++resets_;
        changed();
    }

private:
    std::string label_;
    std::optional<float> level_;
    int readings_ = 0;
    int resets_ = 0;
};

} // namespace velmot
