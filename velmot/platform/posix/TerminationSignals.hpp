#pragma once

#include <csignal>

namespace velmot::platform::posix {

// The signals that end the agent through its shutdown path: SIGINT and SIGTERM.
inline sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace velmot::platform::posix
