#pragma once

#include "velmot/models/Transcriber.hpp"

namespace velmot {

// The engines the commands of this process warm up: the simulated machine's speech engines on the
// real clock, after the move of model files that the first Whisper load of the process begins,
// and the user's oMLX server over the real network with the system keychain. Warm-up lines go to
// standard error.
TranscriberEngines appEngines();

} // namespace velmot
