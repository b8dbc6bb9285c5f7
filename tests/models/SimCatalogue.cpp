#include "velmot/models/SpeechCatalogue.hpp"

// The simulated speech engines the tests make know the program's catalogue, as the program's do.
namespace {
const bool catalogueSet = (velmot::platform::sim::SimSpeech::useCatalogue(velmot::speechCatalogue()), true);
}
