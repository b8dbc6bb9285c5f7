#pragma once

#include "velmot/platform/AudioHardware.hpp"

namespace velmot::platform::sim {

// The audio hardware the commands of this process see: the simulated machine's default (a
// built-in microphone hearing a quiet room, a built-in output) on the real clock. Made on first
// use; lives until the process ends.
AudioHardware& appAudioHardware();

} // namespace velmot::platform::sim
