#pragma once

#include "velmot/core/Command.hpp"

#include <memory>

namespace velmot {

// The hidden `overlay-test` command. It draws with Qt, so the user-interface library defines it;
// the executable links both.
std::unique_ptr<Command> makeOverlayTestCommand();

} // namespace velmot
