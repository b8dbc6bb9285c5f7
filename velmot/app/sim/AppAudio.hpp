#pragma once

namespace velmot::platform::sim {

class SimAudio;

// The audio hardware of this process's simulated machine, with its hooks (devices, sources), on
// the real clock: by default a built-in microphone hearing a quiet room and a built-in output.
// The app platform and its scenario set it up. Made on first use; lives until the process ends.
SimAudio& appAudio();

} // namespace velmot::platform::sim
