#pragma once

#include "velmot/platform/sim/SimSpeech.hpp"

namespace velmot {

// The model catalogue as the simulated speech engines need it: ids, each model's engine files
// and download size, and where Whisper files live.
platform::sim::SimSpeech::Catalogue speechCatalogue();

} // namespace velmot
