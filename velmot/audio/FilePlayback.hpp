#pragma once

#include "velmot/platform/sim/SimAudio.hpp"

namespace velmot {

// How the simulated microphone plays an audio file: decoded by the loader, converted to the
// device's rate by the capture's resampler.
platform::sim::SimAudio::FilePlayback audioFilePlayback();

} // namespace velmot
