/*
 * Process-wide clock, file system and speech engine, each a function-local static built on its
 * first call; the engine is built from the other two.
 */
#include "velmot/app/sim/AppSpeech.hpp"

#include "velmot/platform/sim/SimFileSystem.hpp"

namespace velmot::platform::sim {

const Clock& appClock()
{
    static SystemClock clock;
    return clock;
}

SimFileSystem& appFileSystem()
{
    static SimFileSystem files;
    return files;
}

SimSpeech& appSpeech()
{
    static SimSpeech speech(appClock(), [] { return true; }, appFileSystem());
    return speech;
}

} // namespace velmot::platform::sim
