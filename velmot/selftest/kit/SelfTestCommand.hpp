#pragma once

#include "velmot/platform/Command.hpp"

#include <memory>

namespace velmot {

namespace platform {
    class Clock;
    class ParakeetEngine;
}

// The hidden `selftest` command. It is defined by the self-check library, which drives the user
// interface as well as the core; the executable links both and hands in the Parakeet engine and
// the clock of this machine, which the model checks copy with.
std::unique_ptr<Command> makeSelfTestCommand(const platform::ParakeetEngine& parakeet, const platform::Clock& clock);

} // namespace velmot
