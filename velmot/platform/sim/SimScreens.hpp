#pragma once

#include "velmot/platform/Screens.hpp"

namespace velmot::platform::sim {

// The displays of the simulated machine: one 1440×900 screen with a 25-point menu bar unless a
// test attaches others. Main sequence only.
class SimScreens final : public Screens {
public:
    static constexpr Screen kDefault { { { 0, 0 }, { 1440, 900 } }, { { 0, 0 }, { 1440, 875 } } };

    std::vector<Screen> all() const override { return screens_; }
    std::optional<size_t> mainIndex() const override;

    // The screens attached from now on (first = primary); the main one stays by index when it
    // still exists, else becomes the first.
    void set(std::vector<Screen> screens);
    // Which screen holds the focused window.
    void setMain(size_t index);

private:
    std::vector<Screen> screens_ { kDefault };
    size_t main_ = 0;
};

} // namespace velmot::platform::sim
