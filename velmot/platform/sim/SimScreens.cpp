/*
 * Holds the screen list and a main index that is range-checked only on reading: index 2 with two
 * screens reads as 0.
 */
#include "velmot/platform/sim/SimScreens.hpp"

namespace velmot::platform::sim {

std::optional<size_t> SimScreens::mainIndex() const
{
    if (screens_.empty())
        return std::nullopt;
    return main_ < screens_.size() ? main_ : 0;
}

void SimScreens::set(std::vector<Screen> screens) { screens_ = std::move(screens); }

void SimScreens::setMain(size_t index) { main_ = index; }

} // namespace velmot::platform::sim
