#pragma once

#include "velmot/platform/Geometry.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmot::platform {

// One display: its whole frame and the part windows may use (without the menu bar and Dock),
// both with the origin at the bottom left of the primary screen.
struct Screen {
    Rect frame;
    Rect visibleFrame;
    bool operator==(const Screen&) const = default;
};

// The displays attached now. Main sequence only.
class Screens {
public:
    virtual ~Screens() = default;
    // Every screen; the first is the primary one (the menu bar's), whose top edge is the maximum y
    // that accessibility coordinates are flipped against.
    virtual std::vector<Screen> all() const = 0;
    // The screen holding the window that has keyboard focus, as an index into all(); nothing when
    // there is no screen.
    virtual std::optional<size_t> mainIndex() const = 0;
};

} // namespace velmot::platform
