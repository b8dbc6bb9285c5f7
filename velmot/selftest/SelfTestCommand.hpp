#pragma once

#include "velmot/platform/Command.hpp"

#include <memory>

namespace velmot {

// The hidden `selftest` command. It is defined by the self-check library, which drives the user
// interface as well as the core; the executable links both.
std::unique_ptr<Command> makeSelfTestCommand();

} // namespace velmot
