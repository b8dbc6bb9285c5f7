#pragma once

#include <atomic>

namespace velmot {

// The uninstaller's own flag. False at start; set once, on the main thread, when removal begins,
// and never reset by the agent (only self-check scenarios clear it again). Every writer of the
// program's own files reads it and writes nothing once it is set, so nothing is written back
// behind the uninstaller.
struct Uninstall {
    static inline std::atomic<bool> done { false };
};

} // namespace velmot
