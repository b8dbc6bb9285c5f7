#pragma once

#include "velmot/platform/StateWrites.hpp"

#include <atomic>

namespace velmot {

// The uninstaller's own flag. False at start; set once, on the main thread, when removal begins,
// and never reset by the agent (only self-check scenarios clear it again). It is the platform's
// switch that stops every writer of the program's own files, so nothing is written back behind
// the uninstaller.
struct Uninstall {
    static inline std::atomic<bool>& done = platform::StateWrites::stopped;
};

} // namespace velmot
