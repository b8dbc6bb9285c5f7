#pragma once

#include "velmot/platform/Clock.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"

namespace velmot::platform {

// What the run wiring, the commands and the components receive: references to the facilities
// standing in for the operating system. Built by SimEnvironment (tests) or the app platform.
struct Platform {
    RunLoop& runLoop;
    const Clock& clock;
    TaskPool& pool;
    NotificationCenter& appCenter;
    NotificationCenter& workspaceCenter;
    NotificationCenter& distributedCenter;
};

} // namespace velmot::platform
