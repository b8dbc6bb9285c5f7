/*
 * Hands out one SimAudio for the whole process, built on the first call; its clock is declared
 * before it and so is destroyed after it.
 */
#include "velmot/app/sim/AppAudio.hpp"

#include "velmot/platform/sim/SimAudio.hpp"

namespace velmot::platform::sim {

SimAudio& appAudio()
{
    static SystemClock clock;
    static SimAudio audio(clock, nullptr);
    return audio;
}

} // namespace velmot::platform::sim
