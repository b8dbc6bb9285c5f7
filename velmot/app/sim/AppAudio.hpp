#pragma once

#include "velmot/platform/AudioHardware.hpp"

namespace velmot::platform::sim {

class SimAudio;

// The audio hardware the commands of this process see: the simulated machine's default (a
// built-in microphone hearing a quiet room, a built-in output) on the real clock. Made on first
// use; lives until the process ends.
AudioHardware& appAudioHardware();
// The same hardware with its hooks (devices, sources), for the app platform and its scenario.
SimAudio& appAudio();

} // namespace velmot::platform::sim
