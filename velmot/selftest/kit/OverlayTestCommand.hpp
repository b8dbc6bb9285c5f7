#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Command.hpp"

#include <memory>

namespace velmot {

// The hidden `overlay-test` command. It draws with Qt, so it is defined beside the self-check,
// in the object library the executable links with both libraries. The run keeps pace with `clock`
// (the real one on a display), so a person watches the pill grow for its 4.8 s.
std::unique_ptr<Command> makeOverlayTestCommand(const platform::Clock& clock);

} // namespace velmot
