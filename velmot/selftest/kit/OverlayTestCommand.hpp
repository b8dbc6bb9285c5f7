#pragma once

#include "velmot/platform/Command.hpp"

#include <memory>

namespace velmot {

// The hidden `overlay-test` command. It draws with Qt, so it is defined beside the self-check,
// in the object library the executable links with both libraries.
std::unique_ptr<Command> makeOverlayTestCommand();

} // namespace velmot
