/*
 * Keeps one simulated audio device, and the clock it is built on, as function statics.
 */
#include "velmot/platform/sim/AppAudio.hpp"

#include "velmot/platform/sim/SimAudio.hpp"

namespace velmot::platform::sim {

AudioHardware& appAudioHardware()
{
    static SystemClock clock;
    static SimAudio audio(clock, nullptr);
    return audio;
}

} // namespace velmot::platform::sim
