#pragma once

#include "velmot/platform/sim/SimFileSystem.hpp"
#include "velmot/platform/sim/SimSpeech.hpp"

namespace velmot::platform::sim {

// The speech engines and file facts the commands of this process see: the simulated machine's
// engines on the real clock, always online. Made on first use; live until the process ends.
SimSpeech& appSpeech();
SimFileSystem& appFileSystem();
const Clock& appClock();

} // namespace velmot::platform::sim
